/*
 * Adds fallback families to Qt's process-wide font substitution table, so fonts requested by their
 * Windows names still resolve where those are not installed.
 */
#include "resources/fonts.h"

#include <QFont>
#include <QStringList>

namespace talvo {

void installFontSubstitutions()
{
    const QStringList sans{QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")};
    const QStringList mono{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono")};
    // Qt tries substitutes in list order, so the order within each list decides the look.
    QFont::insertSubstitutions(QStringLiteral("Arial"), sans);
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), sans);
    QFont::insertSubstitutions(QStringLiteral("Lucida Console"), mono);
}

}  // namespace talvo
