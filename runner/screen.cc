// The runner's fixed screen texts: the start-up banner, the status line and
// the completion line.
#include <string>
#include <string_view>

#include "console.h"
#include "runner.h"

namespace {

// Every banner row and status message fills exactly 80 columns, so nothing
// on rows 1 to 7 or on row 23 ever scrolls.
constexpr std::string_view titleRow =
    "                          \"Kestrel\" Version 5.43                                ";
constexpr std::string_view rightsRow =
    "                  Copyright (C) 1992-1995 The Kestrel Project                   ";
constexpr std::string_view boardRow =
    "           The Kestrel's Nest BBS  -  Port Kestrel  -  (555) 555-0147           ";
constexpr std::string_view nodeRow =
    "                           KestrelNet node 9:555/147                            ";
constexpr std::string_view mailRow =
    "             Please mail comments, suggestions or donations today!              ";
constexpr std::string_view inProgressStatus =
    "                       Backup in progress, Please Wait...                       ";

static_assert(titleRow.size() == 80 && rightsRow.size() == 80 && boardRow.size() == 80);
static_assert(nodeRow.size() == 80 && mailRow.size() == 80 && inProgressStatus.size() == 80);

// The completion line: 29 columns in yellow and 50 in cyan, 79 in all, so the
// line end after it leaves row 23 without scrolling the status line.
constexpr std::string_view completeText = "             Backup Complete,";
constexpr std::string_view thanksText = " Thanks for using Kestrel version 5.43            ";
static_assert(completeText.size() == 29 && thanksText.size() == 50);

}  // namespace

void selectStatusWindow() { selectWindow(1, 23, 80, 24); }

void showStatus(const char* text, int foreground, int background) {
  selectStatusWindow();
  setBackground(background);
  setForeground(foreground);
  writeText(std::string_view(text));
  restoreNormalColours();
}

void writeJoined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  writeText(text);
}

void showBanner() {
  writeLineEnd();
  setBackground(7);
  setForeground(4);
  writeText(titleRow);
  setBackground(1);
  setForeground(3);
  writeText(rightsRow);
  writeText(boardRow);
  setForeground(7);
  writeText(nodeRow);
  setBackground(7);
  setForeground(0);
  writeText(mailRow);
  showInProgressStatus();
}

void showInProgressStatus() { showStatus(inProgressStatus.data(), 142, 9); }

void showCompletionLine() {
  selectStatusWindow();
  setBackground(1);
  setForeground(14);
  writeText(completeText);
  setForeground(3);
  writeText(thanksText);
  writeLineEnd();
}
