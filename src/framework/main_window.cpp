#include "framework/main_window.h"

#include <QCloseEvent>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPixmap>
#include <QMetaEnum>
#include <QShortcut>
#include <algorithm>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include "framework/app.h"
#include "framework/asset_scheme.h"
#include "framework/bridge.h"
#include "framework/images.h"
#include "framework/page_scripts.h"
#include "framework/trace.h"
#include "platform/platform.h"

namespace velmor {

WebPage::WebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this, &WebPage::answer_feature_request);
}

void WebPage::answer_feature_request(const QUrl& security_origin, Feature feature) {
    const bool granted = permission_hook_ && permission_hook_(security_origin, feature);
    trace(QString("permission %1 %2 %3")
              .arg(QMetaEnum::fromType<Feature>().valueToKey(feature), security_origin.toString(),
                   granted ? "granted" : "refused"));
    setFeaturePermission(security_origin, feature, granted ? PermissionGrantedByUser : PermissionDeniedByUser);
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    if (!is_main_frame) {
        // Frames stay on the page's own kind of address; the policy's rules are for the page itself.
        const QString scheme = url.scheme();
        return scheme == QLatin1String(ASSET_SCHEME) || scheme == "blob" || url.toString() == "about:blank";
    }
    return navigation_hook_ ? navigation_hook_(url) : true;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) {
    return nullptr;  // every new-window request is handled by opening nothing
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                       const QString& source) {
    trace(QString("console %1 %2:%3 %4").arg(int(level)).arg(source).arg(line).arg(message));
}

MainWindow::MainWindow(App& app, const QString& label) : app_(app), label_(label) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    page_ = new WebPage(app.profile(), this);
    view_ = new QWebEngineView(this);
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::DefaultContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    channel_ = new QWebChannel(this);
    bridge_ = new Bridge(app, *this, this);
    channel_->registerObject(QStringLiteral("velmorBridge"), bridge_);
    page_->setWebChannel(channel_, QWebEngineScript::MainWorld);
    // The page's full screen (a video's control, requestFullscreen) is the window's; Escape ends it
    // as in a browser.
    page_->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    // The page's Copy controls write text to the system clipboard (navigator.clipboard.writeText);
    // reading it (JavascriptCanPaste) stays off: pasting is the user's own key press.
    page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    connect(page_, &QWebEnginePage::fullScreenRequested, this, &MainWindow::answer_full_screen_request);
    exit_full_screen_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    exit_full_screen_->setEnabled(false);
    connect(exit_full_screen_, &QShortcut::activated, this, [this] { page_->triggerAction(QWebEnginePage::ExitFullScreen); });

    const auto scripts = bridge_->page_scripts();
    for (std::size_t i = 0; i < scripts.size(); ++i) add_init_script(QString("framework-%1").arg(i), scripts[i]);
}

MainWindow::~MainWindow() = default;

void MainWindow::add_init_script(const QString& name, const QString& source) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(for_asset_origin_only(source));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page_->scripts().insert(script);
}

void MainWindow::enable_zoom_keys() {
    // Ctrl with plus, minus and zero zoom the page, as in a browser.
    const auto zoom = [this](qreal factor) { view_->setZoomFactor(std::clamp(factor, 0.25, 5.0)); };
    for (const auto& key : {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, [this, zoom] { zoom(view_->zoomFactor() + 0.1); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus), this), &QShortcut::activated, this,
            [this, zoom] { zoom(view_->zoomFactor() - 0.1); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_0), this), &QShortcut::activated, this, [zoom] { zoom(1.0); });
}

void MainWindow::load(const QUrl& url) {
    page_->load(url);
}

void MainWindow::paint_until_shown() {
    if (isVisible()) return;
    // A hidden web view gets no animation frames, so its page could never report its first paint.
    // Until the window is first shown it is "shown" nowhere on screen instead.
    setAttribute(Qt::WA_DontShowOnScreen, true);
    show();
}

void MainWindow::show_window() {
    if (testAttribute(Qt::WA_DontShowOnScreen)) {
        hide();
        setAttribute(Qt::WA_DontShowOnScreen, false);
        // Shown off screen, the native window never took the widget's state (a restored maximized
        // state): hand it over before the window is mapped.
        if (QWindow* native = windowHandle()) native->setWindowStates(windowState());
    }
    show();
    trace("window " + label_ + " shown");
}

void MainWindow::hide_window() {
    hide();
    trace("window " + label_ + " hidden");
}

void MainWindow::bring_to_front() {
    unminimize();
    show_window();
    set_focus();
}

void MainWindow::send_page_event(const QString& name, const QJsonValue& payload) {
    trace("window " + label_ + " page event " + name + " " +
          QString::fromUtf8(QJsonDocument(QJsonArray{payload}).toJson(QJsonDocument::Compact)));
    emit bridge_->page_event(name, payload.toVariant());
}

void MainWindow::unminimize() {
    if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
}

void MainWindow::set_focus() {
    raise();
    activateWindow();
    trace("window " + label_ + " focused");
}

platform::NativeWindow MainWindow::native_window() const {
    // internalWinId() is 0 until the native window exists; asking for winId() would create it.
    return static_cast<platform::NativeWindow>(internalWinId());
}

void MainWindow::set_theme(WindowTheme theme) {
    theme_ = theme;
    platform::set_window_theme(native_window(), theme);
    trace(QString("window %1 theme %2")
              .arg(label_, theme == WindowTheme::Light ? "light" : theme == WindowTheme::Dark ? "dark" : "system"));
}

void MainWindow::set_background(const Rgba& colour) {
    const QColor qcolour(colour.r, colour.g, colour.b, colour.a);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, qcolour);
    setPalette(palette);
    setAutoFillBackground(true);
    page_->setBackgroundColor(qcolour);
    trace(QString("window %1 background %2,%3,%4,%5").arg(label_).arg(colour.r).arg(colour.g).arg(colour.b).arg(colour.a));
}

void MainWindow::set_overlay_icon(const QImage& overlay) {
    overlay_ = overlay;
    apply_overlay();
    trace("window " + label_ + (overlay.isNull() ? " overlay cleared" : " overlay set"));
}

void MainWindow::apply_overlay() {
    const platform::RgbaImage pixels = overlay_.isNull() ? platform::RgbaImage{} : to_rgba(overlay_);
    if (platform::set_taskbar_overlay(native_window(), overlay_.isNull() ? nullptr : &pixels)) return;
    // Where the system has no taskbar overlay, the mark goes onto the window's own icon, painted
    // over its bottom right quarter as a taskbar would show it.
    if (base_icon_.isNull()) return;
    QImage icon = base_icon_.convertToFormat(QImage::Format_RGBA8888);
    if (!overlay_.isNull()) {
        QPainter painter(&icon);
        const int size = icon.width() / 2;
        painter.drawImage(QRect(icon.width() - size, icon.height() - size, size, size), overlay_);
    }
    setWindowIcon(QIcon(QPixmap::fromImage(icon)));
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The native window may have been created just now: give it the theme and mark it already has.
    platform::set_window_theme(native_window(), theme_);
    if (!overlay_.isNull()) apply_overlay();
}

void MainWindow::answer_full_screen_request(QWebEngineFullScreenRequest request) {
    if (!full_screen_hook_ || !full_screen_hook_(request.origin())) {
        trace("window " + label_ + " full screen refused " + request.origin().toString());
        request.reject();
        return;
    }
    request.accept();
    if (request.toggleOn()) {
        if (!state_before_full_screen_) state_before_full_screen_ = windowState();
        setWindowState(windowState() | Qt::WindowFullScreen);
        exit_full_screen_->setEnabled(true);
        trace("window " + label_ + " full screen");
        return;
    }
    exit_full_screen_->setEnabled(false);
    if (state_before_full_screen_) setWindowState(*state_before_full_screen_);
    state_before_full_screen_.reset();
    trace("window " + label_ + " full screen left");
}

Qt::WindowStates MainWindow::user_window_state() const {
    return state_before_full_screen_ ? *state_before_full_screen_ : windowState();
}

bool MainWindow::shows_own_origin() const { return is_asset_origin(page_->url()); }

void MainWindow::closeEvent(QCloseEvent* event) {
    WindowEvent window_event{WindowEvent::Kind::CloseRequested};
    app_.deliver_window_event(*this, window_event);
    if (window_event.close_prevented) event->ignore();
    else event->accept();
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    WindowEvent window_event{WindowEvent::Kind::Other};
    app_.deliver_window_event(*this, window_event);
}

}  // namespace velmor
