#pragma once
#include <QColor>
#include <QImage>
#include <QWebEnginePage>
#include <QWidget>
#include <functional>
#include <optional>

#include "context/window_look.h"

class QShortcut;
class QWebEngineFullScreenRequest;
class QWebEngineView;
class QWebChannel;

namespace velmor {

class App;
class Bridge;

using NavigationHook = std::function<bool(const QUrl&)>;
using PermissionHook = std::function<bool(const QUrl& security_origin, QWebEnginePage::Feature feature)>;
using FullScreenHook = std::function<bool(const QUrl& origin)>;

// The page of a framework window: asks the navigation hook about main-frame navigations and the
// permission hook about device features (refused without one), and opens no new windows.
class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebPage(QWebEngineProfile* profile, QObject* parent);
    void set_navigation_hook(NavigationHook hook) { navigation_hook_ = std::move(hook); }
    void set_permission_hook(PermissionHook hook) { permission_hook_ = std::move(hook); }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    void answer_feature_request(const QUrl& security_origin, Feature feature);

    NavigationHook navigation_hook_;
    PermissionHook permission_hook_;
};

// A top-level window with one web view, known to the framework by its label.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow(App& app, const QString& label);
    ~MainWindow() override;

    const QString& label() const { return label_; }
    WebPage* page() const { return page_; }
    QWebEngineView* view() const { return view_; }

    // Main frame only, and only in documents of the shell's own origin.
    void add_init_script(const QString& name, const QString& source);
    void set_navigation_hook(NavigationHook hook) { page_->set_navigation_hook(std::move(hook)); }
    void set_permission_hook(PermissionHook hook) { page_->set_permission_hook(std::move(hook)); }
    // Decides which origins may put the window in full screen (refused without a hook).
    void set_full_screen_hook(FullScreenHook hook) { full_screen_hook_ = std::move(hook); }
    void load(const QUrl& url);
    void enable_zoom_keys();
    // Lets the page of a window that is still hidden run animation frames until the window is shown.
    void paint_until_shown();

    // Window operations of the framework; each reports what it did to the test trace.
    void show_window();
    void hide_window();
    void unminimize();
    void set_focus();
    // Un-minimizes, shows and focuses the window, as a user's request to see it does.
    void bring_to_front();
    // Hands an event to the page's scripts over the bridge.
    void send_page_event(const QString& name, const QJsonValue& payload);
    void set_theme(WindowTheme theme);
    WindowTheme theme() const { return theme_; }
    void set_background(const Rgba& colour);
    void set_overlay_icon(const QImage& overlay);  // an empty image removes it
    void set_base_icon(const QImage& icon) { base_icon_ = icon; }

    // The page's origin is the shell's own.
    bool shows_own_origin() const;

    // The window's state as the user left it: while the page shows something full screen, the
    // state from before (so that a restart does not come back full screen without the page).
    Qt::WindowStates user_window_state() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    platform::NativeWindow native_window() const;
    void apply_overlay();
    void answer_full_screen_request(QWebEngineFullScreenRequest request);

    App& app_;
    QString label_;
    WebPage* page_;
    QWebEngineView* view_;
    QWebChannel* channel_;
    Bridge* bridge_;
    WindowTheme theme_ = WindowTheme::FollowSystem;
    QImage base_icon_;
    QImage overlay_;
    FullScreenHook full_screen_hook_;
    std::optional<Qt::WindowStates> state_before_full_screen_;  // set while the page is full screen
    QShortcut* exit_full_screen_;
};

}  // namespace velmor
