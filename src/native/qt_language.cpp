#include "native/qt_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>
#include <memory>
#include <vector>

#include "framework/trace.h"

namespace velmor {

QStringList qt_catalogue_languages(const QString& page_language) {
    static const QRegularExpression code("^([a-z]{2,3})(-[a-z0-9]+)*$");
    const auto match = code.match(page_language.trimmed().toLower());
    const QString language = match.hasMatch() ? match.captured(1) : QStringLiteral("ky");
    if (language == "en") return {};
    if (language == "ru") return {QStringLiteral("ru")};
    return {language, QStringLiteral("ru")};
}

void use_qt_language(const QString& page_language) {
    static QString current = QStringLiteral("en");
    static std::vector<std::unique_ptr<QTranslator>> installed;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    std::vector<std::unique_ptr<QTranslator>> found;
    QString chosen = QStringLiteral("en");
    for (const QString& language : qt_catalogue_languages(page_language)) {
        auto base = std::make_unique<QTranslator>();
        if (!base->load("qt_" + language, folder)) continue;
        found.push_back(std::move(base));
        auto web_view = std::make_unique<QTranslator>();
        if (web_view->load("qtwebengine_" + language, folder)) found.push_back(std::move(web_view));
        chosen = language;
        break;
    }
    if (chosen == current) return;
    for (const auto& translator : installed) QCoreApplication::removeTranslator(translator.get());
    installed = std::move(found);
    for (const auto& translator : installed) QCoreApplication::installTranslator(translator.get());
    current = chosen;
    trace("qt language " + chosen + " for " + page_language);
}

}  // namespace velmor
