#pragma once

#include <Qt>

class QFrame;
class QWidget;

// A thin plain line between parts of a page: horizontal between stacked items, vertical between
// columns.
QFrame *makeDivider(Qt::Orientation orientation, QWidget *parent);
