#pragma once

class QWebEngineDownloadRequest;

namespace velmor {

class App;

// The profile's download hook. The web engine cancels every download that no one accepts, so the
// files the page saves (decrypted or fetched attachments, the video player's own download of a
// file on the media host) are accepted here and written into the user's download folder under a
// safe name that overwrites nothing; every other download is cancelled. A notification says where
// the file went, or that it could not be saved; a failed write leaves no partial file behind.
void on_download_requested(App& app, QWebEngineDownloadRequest* request);

}  // namespace velmor
