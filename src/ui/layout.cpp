// The dialog font and the dialog-unit conversion.
#include "ui/layout.h"

#include <QFontMetrics>
#include <QString>

QFont DialogFont(int point_size)
{
    QFont font(QStringLiteral("Sans Serif"), point_size);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

DialogUnits DialogUnits::Of(const QFont& font)
{
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int total = metrics.horizontalAdvance(letters);
    const int count = static_cast<int>(letters.size());
    // Adding half of the 52 letters before dividing rounds to the nearest pixel: a total of 390
    // gives (390 + 26) / 52 = 8, where plain division would give 7.
    return DialogUnits{(total + count / 2) / count, metrics.height()};
}
