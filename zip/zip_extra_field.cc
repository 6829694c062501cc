// An entry's extra field: its blocks walked, one found by its id, and the
// check that they end where the field ends.
#include <string>

#include "zip_inside.h"

bool nextExtraField(std::string_view extra, std::size_t& at, std::uint16_t& id, std::string_view& data) {
  if (at > extra.size()) return false;
  Cursor c{reinterpret_cast<const std::uint8_t*>(extra.data()) + at, extra.size() - at};
  if (c.left < 4) return false;
  std::uint16_t fieldId = take16(c);
  std::uint16_t size = take16(c);
  std::string_view fieldData = takeBytes(c, size);
  if (c.isShort) return false;
  id = fieldId;
  data = fieldData;
  at += 4 + std::size_t(size);
  return true;
}

bool findExtraField(std::string_view extra, std::uint16_t id, std::string_view& data) {
  std::size_t at = 0;
  std::uint16_t fieldId = 0;
  std::string_view fieldData;
  while (nextExtraField(extra, at, fieldId, fieldData))
    if (fieldId == id) {
      data = fieldData;
      return true;
    }
  return false;
}

bool findExtra(std::string_view extra, std::uint16_t id, Cursor& field) {
  std::string_view data;
  if (!findExtraField(extra, id, data)) return false;
  field = Cursor{reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
  return true;
}

bool checkExtraBlocks(std::string_view extra, std::uint64_t at, std::string_view name, const char* where,
                      ZipDamage& damage) {
  std::size_t next = 0;
  std::uint16_t id = 0;
  std::string_view data;
  while (nextExtraField(extra, next, id, data)) continue;
  if (extra.size() - next < 4) return true;
  Cursor c{reinterpret_cast<const std::uint8_t*>(extra.data()) + next, extra.size() - next};
  id = take16(c);
  std::uint16_t length = take16(c);
  return damaged(damage, at, "extra field of " + shown(name) + where + ": field " + hex16(id) + " of " +
                                 number(length) + " bytes runs past its end");
}
