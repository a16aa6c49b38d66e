#pragma once
#include <QString>
#include <QStringList>

namespace velmor {

// The languages whose Qt catalogues serve the page's interface language (its `lang` attribute),
// best first: none for English, the texts Qt is written in; otherwise the language itself, then
// Russian, the interface's own fallback (Qt has no Kyrgyz catalogue). Anything that is not a
// plain language code gets what the page shows for it, Kyrgyz, and so Russian.
QStringList qt_catalogue_languages(const QString& page_language);

// Puts Qt's own texts (the Open dialog, the web view's context menu) into the page's language:
// the first catalogue of `qt_catalogue_languages` found in Qt's translations folder replaces the
// one in use; with none found, Qt speaks English.
void use_qt_language(const QString& page_language);

}  // namespace velmor
