#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// One of our single-colour SVG icons (":/icons/<name>.svg") painted in `color`, so the same
// drawing serves the white title bar and the dark command buttons. The disabled look is derived
// by the style from the painted pixmaps.
QIcon tintedIcon(const QString &name, const QColor &color, int size);
