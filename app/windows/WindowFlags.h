// The frames of the program's own windows. Modal dialogs get a title and a
// close button only: a minimised modal dialog would leave the program
// blocked with nothing to see. The progress window gets no title bar, so no
// window manager puts a button on it; only the running request closes it.
#pragma once

#include <Qt>

inline Qt::WindowFlags DialogFrame() {
  return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

inline Qt::WindowFlags ProgressFrame() {
  return Qt::Dialog | Qt::CustomizeWindowHint;
}
