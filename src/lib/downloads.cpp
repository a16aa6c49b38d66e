/*
 * Settles each download the web engine reports: it is cancelled, or accepted under a free name in
 * the download folder and followed to its end. on_download_requested() cancels at the first check
 * that fails, and on_state_changed() reports how an accepted download ended. Both share the set of
 * paths in flight, which a path enters before accept() and leaves at a final state.
 */
#include "lib/downloads.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>

#include "context/app_context.h"
#include "framework/app.h"
#include "framework/asset_scheme.h"
#include "framework/facilities.h"
#include "framework/trace.h"
#include "lib/download_rules.h"
#include "platform/platform.h"

namespace velmor {

namespace {

const QString SAVED_TITLE = QStringLiteral("Файл сохранён");
const QString FAILED_TITLE = QStringLiteral("Не удалось сохранить файл");

// Paths of downloads still being written: their files do not exist until the end, yet a second
// save of the same name must not pick them.
QSet<QString>& paths_in_flight() {
    // Created at first use and guarded by no lock, so all calls must come from one thread.
    static QSet<QString> paths;
    return paths;
}

void report_failure(App& app, const QString& name, const QString& reason) {
    trace("download failed " + name + " | " + reason);
    app.notifications().show(FAILED_TITLE, name + ": " + reason);
}

QString failure_reason(QWebEngineDownloadRequest::DownloadInterruptReason reason) {
    switch (reason) {
        case QWebEngineDownloadRequest::FileAccessDenied: return QStringLiteral("нет доступа к папке загрузок");
        case QWebEngineDownloadRequest::FileNoSpace: return QStringLiteral("на диске нет места");
        case QWebEngineDownloadRequest::FileNameTooLong: return QStringLiteral("слишком длинное имя");
        case QWebEngineDownloadRequest::FileTooLarge: return QStringLiteral("файл слишком большой для диска");
        default: return QStringLiteral("ошибка записи");
    }
}

void on_state_changed(App& app, QWebEngineDownloadRequest* request, const QString& path) {
    const auto state = request->state();
    if (state == QWebEngineDownloadRequest::DownloadRequested || state == QWebEngineDownloadRequest::DownloadInProgress)
        return;
    // Must precede cancel() below, which changes the state again and would re-enter this function.
    // It drops every receiver of this signal, not just the lambda.
    QObject::disconnect(request, &QWebEngineDownloadRequest::stateChanged, nullptr, nullptr);
    paths_in_flight().remove(path);
    const QString name = QFileInfo(path).fileName();
    // A cancelled download matches neither branch: its path is released, but no notification
    // appears.
    if (state == QWebEngineDownloadRequest::DownloadCompleted) {
        trace("download saved " + path);
        app.notifications().show(SAVED_TITLE, name + QStringLiteral(" — в папке ") + QDir::toNativeSeparators(QFileInfo(path).path()));
    } else if (state == QWebEngineDownloadRequest::DownloadInterrupted) {
        // Cancelling an interrupted download deletes what it had written so far.
        request->cancel();
        report_failure(app, name, failure_reason(request->interruptReason()));
    }
}

}  // namespace

void on_download_requested(App& app, QWebEngineDownloadRequest* request) {
    const QWebEnginePage* page = request->page();
    const QUrl media_origin(QString::fromUtf8(compiled_media_origin().data(), qsizetype(compiled_media_origin().size())));
    // The null test comes first because the later ones read the page's address.
    if (!page || request->isSavePageDownload() || !accepts_download(page->url(), request->url(), media_origin)) {
        // Cut to 120 characters because a data: address can hold a whole file.
        trace("download refused " + request->url().toString(QUrl::FullyEncoded).left(120));
        request->cancel();
        // A save the own page asked for does not end in silence.
        if (page && is_asset_origin(page->url()) && !request->isSavePageDownload())
            report_failure(app, safe_file_name(request->suggestedFileName()), QStringLiteral("адрес не из хранилища Velmor"));
        return;
    }
    // Cleaned before it is joined to the folder, so separators in the suggestion cannot lead to
    // another folder.
    const QString suggested = safe_file_name(request->suggestedFileName());
    const auto folder_path = platform::downloads_folder();
    const QString folder = folder_path ? QString::fromStdU16String(folder_path->u16string()) : QString();
    // An unknown folder and one that cannot be created end the same way.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        request->cancel();
        report_failure(app, suggested, QStringLiteral("нет папки загрузок ") + QDir::toNativeSeparators(folder));
        return;
    }
    const QDir dir(folder);
    // If "a.pdf" is on disk and "a (1).pdf" is still being written, the result is "a (2).pdf".
    const auto name = unique_file_name(suggested, [&dir](const QString& candidate) {
        const QString path = dir.filePath(candidate);
        return QFileInfo::exists(path) || paths_in_flight().contains(path);
    });
    if (!name) {
        request->cancel();
        report_failure(app, suggested, QStringLiteral("слишком много файлов с таким именем"));
        return;
    }
    const QString path = dir.filePath(*name);
    // Reserved before accept(), so a later request for the same name already sees it as taken.
    paths_in_flight().insert(path);
    // The folder and name can be changed only until the download is accepted.
    request->setDownloadDirectory(folder);
    request->setDownloadFileName(*name);
    // Connected before accept() so that no state change is missed. With the request as context
    // object, the connection ends when the request is destroyed.
    QObject::connect(request, &QWebEngineDownloadRequest::stateChanged, request,
                     [&app, request, path] { on_state_changed(app, request, path); });
    trace("download accepted " + path);
    request->accept();
}

}  // namespace velmor
