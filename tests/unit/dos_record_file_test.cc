// Record files: a last record shorter than the record size is error 100.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dos_file.h"
#include "drive_map_fixture.h"

namespace {

TEST_F(DriveMap, PartialRecordFailsWith100) {
  hostWrite("c/FBOARDS.DAT", std::string(132 + 10, 'r'));
  RecordFile records;
  openRecordFile(records, S("FBOARDS.DAT"), 132);
  std::uint8_t record[132];
  ASSERT_FALSE(atEndOfRecords(records));
  readRecord(records, record, Check::quiet);
  EXPECT_EQ(0, fetchError());
  ASSERT_FALSE(atEndOfRecords(records));
  readRecord(records, record, Check::quiet);
  EXPECT_EQ(errorReadPastEnd, fetchError());
  closeRecordFile(records);
}

}  // namespace
