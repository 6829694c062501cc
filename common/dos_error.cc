// The pending error of the file layer.
#include "dos_error.h"

#include <string>

// Holds one error number and its place until fetchError takes it or checkPendingError reports it;
// a later failure replaces an earlier one.
static int pendingError = 0;
static std::string pendingWhere;

void setPendingError(int error, std::string_view where) {
  if (error == 0) return;
  pendingError = error;
  pendingWhere = where;
}

int fetchError() {
  int error = pendingError;
  pendingError = 0;
  return error;
}

bool isErrorPending() { return pendingError != 0; }

void checkPendingError() {
  if (pendingError == 0) return;
  int error = pendingError;
  // Cleared before the report, because runtimeError never returns.
  pendingError = 0;
  runtimeError(error, pendingWhere);
}
