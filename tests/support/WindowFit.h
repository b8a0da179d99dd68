#pragma once

#include "config/AppLanguage.h"
#include "config/ColorScheme.h"

#include <QFont>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class LocalizationManager;
class QWidget;

// Whether a window holds its texts: every visible label's and button's text fits its rectangle
// (no cut word, no text taller than its label, no elided text where the design does not cut),
// every visible child lies inside its parent (a scrolling column may run below the fold, never
// past the sides) and the window lies inside the screen. Painted views are held to their size
// hints (what their own drawing asks for) and, where a probe exposes them, to their text
// rectangles. No text touches its window's edges: a label's or a probed text keeps `edgeRoom`
// from each side of the window it shows in.
//
// run() goes through a table of cases, sizes × the three interface languages × both schemes,
// switching the language through the screen's LocalizationManager as the application does,
// and writes the table to build/screenshots/<folder>/fit-<screen>.md. GUI thread.
class WindowFit {
public:
    struct Problem {
        QString widget;  // the widget's path of object or class names
        QString text;    // the text concerned, if any
        QString detail;
        bool operator==(const Problem&) const = default;
    };

    // One text a painted view draws itself: what it shows, the whole text when it shows less, the
    // font and the rectangle in the widget's coordinates; wrapping texts break at spaces (anywhere
    // in Chinese and Japanese).
    struct TextBox {
        QString shown;
        QString full;  // empty: the same as shown
        QFont font;
        QRectF rect;
        bool wraps = false;
    };
    // The texts of a widget, or none when the probe does not know the widget.
    using TextProbe = std::function<QList<TextBox>(QWidget*)>;

    struct Options {
        // Widgets whose text the design cuts with an ellipsis, by object name or class name: their
        // text may be wider than they are.
        QStringList elided;
        // Widgets left out, with everything inside them, by object name or class name.
        QStringList ignored;
        // Widgets that must be wholly in view without scrolling (a sheet's buttons, say).
        QStringList inView;
        QList<TextProbe> probes;
        int tolerance = 1;
        // The least room between a text shown in full and its window's edges; 0: not checked.
        int edgeRoom = 4;
    };

    // The problems of the window as it stands now.
    static QList<Problem> check(QWidget* window);
    static QList<Problem> check(QWidget* window, const Options& options);
    // Runs the event loop until no visible widget of the window moves or resizes any more.
    static bool settle(QWidget* window, int timeoutMs = 5000);

    struct Size {
        QString name;  // "smallest", "default", …
        QSize size;    // the top-level window's size; empty: as it opened
        // Run after the resize and after each language or scheme change (a sidebar width, say).
        std::function<void()> prepare = {};
    };
    struct Screen {
        QString name;    // the table's and the pictures' name
        QString folder;  // build/screenshots/<folder>
        QWidget* window = nullptr;
        QList<Size> sizes;
        LocalizationManager* localization = nullptr;
        std::function<void(ColorScheme)> applyScheme;
        // Run before each check (a page selected, a sheet opened).
        std::function<void()> prepare = {};
        // The widget the check looks at, when not the whole window (a page inside it).
        std::function<QWidget*()> subject = {};
        Options options;
        // Pictures <name>-<language>-<scheme>.png of the subject's window in this size's cases in
        // English and Japanese, and with pictureChinese <name>-<scheme>.png of the Chinese ones.
        QString pictureSize;
        bool pictureChinese = false;
    };
    struct Case {
        QString screen;
        QString size;
        QSize actualSize;
        AppLanguage language = AppLanguage::zhHans;
        ColorScheme scheme = ColorScheme::light;
        QList<Problem> problems{};
    };

    static QList<Case> run(const Screen& screen);
    // Takes the problems of widgets whose path names one of `widgets` (faults reported to
    // another part of the code) out of the cases, and returns them as cases of their own.
    static QList<Case> setAside(QList<Case>& cases, const QStringList& widgets);
    // The table of cases, then every problem.
    static QString table(const QList<Case>& cases);
    // Every problem of the cases on one line each, for an assertion's message.
    static QString describe(const QList<Case>& cases);
    static int problemCount(const QList<Case>& cases);
};
