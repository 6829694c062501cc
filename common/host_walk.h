// The drive-boundary walk, inside the host seam (host_walk_posix.cc): how
// the seam's file operations reach a path inside the drives. A check of a
// path by name and the open that follows it are two steps, and a directory
// on the way may be swapped for a link in between: so nothing inside the
// boundary is opened by its whole name. The walk goes from a drive's handle
// one name at a time, each opened without following a link; a link is read
// and followed only into a drive. Outside the boundary a path is used as
// given.
#pragma once

#include <string>

#include "host.h"

// Where a path leads: the directory that holds its last name, as a handle
// and as the host path walked, and that last name ("." for a drive's root).
// Outside the boundary the handle is AT_FDCWD and the name the whole path.
struct Walk {
  int dir = -1;
  bool isWalked = false;
  std::string dirPath;
  std::string last;
  int linksLeft = 40;  // links still to follow, as the kernel's own bound
  Walk() = default;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk();
};

// Places `hostPath`: walked inside the boundary (0, or 3 when a directory on
// the way is not there for the walk), as given outside it (0).
int place(const std::string& hostPath, Walk& w);
// Follows a link at the walk's last name, again and again, into the drives
// only: 0 when the last name is no link (it need not exist), 2 when the link
// leads outside them, nowhere or round in a loop.
int followLast(Walk& w);
// The DOS error of a failed call at a placed name, from errno.
int errorAt(const Walk& w, const std::string& hostPath, HostFailure where = HostFailure::atName);
// The walk's O_NOFOLLOW: the kernel never follows a link inside the boundary.
int noFollowIn(const Walk& w);
// True when `hostPath` is a drive's own folder, as resolved at the start.
bool isDriveRoot(const std::string& hostPath);

// The DOS error of a failed call by the path `hostPath` outside the walk,
// from errno: an ENOENT is "path not found" when a directory on the way is
// missing, "file not found" when only the last name is (host_error_posix.cc).
int errorOfLastCall(const std::string& hostPath, HostFailure where = HostFailure::atName);
