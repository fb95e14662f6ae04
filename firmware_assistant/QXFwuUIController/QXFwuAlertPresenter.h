#pragma once
// How the updater puts an alert in front of the user: one place, so logic can be tested with a scripted
// presenter and command-line runs answer without a window. An answer is 1000 for the first button and 1001
// for the second. The presenter in use is process-wide; main thread only.
//
//     QXFwuAlert alert{QXFwuAlert::Style::critical, "Missing Resource", details, {"OK"}};
//     const long answer = QXFwuAlertPresenter::current().present(alert, window);

#include <QString>
#include <QStringList>
#include <cstdint>

class QWidget;

struct QXFwuAlert {
    enum class Style { warning, informational, critical };
    Style style = Style::warning;
    QString message;
    QString informative;
    QStringList buttons;
    int defaultButton = 0;  // the button Return presses
    QString title;
    std::int64_t code = 0;  // the alert code it shows, when it has one
};

class QXFwuAlertPresenter {
public:
    static constexpr long kFirstButton = 1000;
    static constexpr long kSecondButton = 1001;

    virtual ~QXFwuAlertPresenter() = default;
    // Shows the alert (window-modal to `window` when one is given, else application-modal) and returns the
    // answer once the user has chosen.
    virtual long present(const QXFwuAlert& alert, QWidget* window) = 0;

    static QXFwuAlertPresenter& current();
    // Replaces the process's presenter (nullptr: message boxes again); the caller keeps ownership.
    static void install(QXFwuAlertPresenter* presenter);
};

// Message boxes on the screen.
class QXFwuMessageBoxPresenter : public QXFwuAlertPresenter {
public:
    long present(const QXFwuAlert& alert, QWidget* window) override;
};
