// What the window shows of a changing request: the text while it runs, and
// its outcome afterwards (one message box and a status line).
#pragma once

#include "corvanta/Outcomes.h"

#include <QString>
#include <QStringList>

#include <cstdint>


// The words of one kind of request.
struct TRequestKind {
  QString Caption;   // "Add": the message box's caption
  QString Item;      // "file"
  QString Items;     // "files"
  QString Done;      // "added"
  QString Doing;     // "Adding"
};

extern const TRequestKind kAddRequest;
extern const TRequestKind kDeleteRequest;
extern const TRequestKind kDefragmentRequest;
extern const TRequestKind kReaddRequest;
extern const TRequestKind kRenameRequest;
extern const TRequestKind kMoveRequest;
extern const TRequestKind kNewFolderRequest;
extern const TRequestKind kUpdateRequest;

struct TOutcomeReport {
  QString Caption;     // the kind's caption, or "Error" when the request failed as a whole
  QString Text;        // empty: no message box
  QString Details;     // every line, when Text shows only the first ones
  QString Status;      // the status bar's line, or empty
  bool Information = false;  // good news: the box shows the information icon
};

// "3,000": digits grouped by threes with commas, as the command line counts.
QString GroupedCount(uint64_t count);
// "Adding: 120 of 3,000 files"
QString ProgressText(const TRequestKind& kind, uint64_t done, uint64_t total);
TOutcomeReport ReportOf(const TRequestKind& kind, const corvanta::Outcome& outcome);
// The changes a repair made, its warnings and errors, in one box "Repair".
TOutcomeReport ReportOf(const corvanta::RepairOutcome& outcome);
// A list in a message box: the heading (when given), then the first lines,
// and every line in the details when there are more.
TOutcomeReport ListedReport(const QString& caption, const QString& heading, const QStringList& lines);
