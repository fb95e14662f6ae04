/*
 * Routes alerts to the installed presenter, or to on-screen message boxes when none is installed.
 * The message-box presenter builds a box from the alert, blocks until it closes, and turns the
 * button's place in the alert's list into the numeric answer.
 */
#include "firmware_assistant/QXFwuUIController/QXFwuAlertPresenter.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {
// Not owned: whoever installs a presenter must install nullptr or another one before destroying
// it.
QXFwuAlertPresenter* installed = nullptr;
}  // namespace

QXFwuAlertPresenter& QXFwuAlertPresenter::current() {
    static QXFwuMessageBoxPresenter messageBoxes;
    return installed ? *installed : messageBoxes;
}

void QXFwuAlertPresenter::install(QXFwuAlertPresenter* presenter) {
    installed = presenter;
}

long QXFwuMessageBoxPresenter::present(const QXFwuAlert& alert, QWidget* window) {
    QMessageBox box(window);
    QString kind;
    switch (alert.style) {
        case QXFwuAlert::Style::critical:
            box.setIcon(QMessageBox::Critical);
            kind = QStringLiteral("Error");
            break;
        case QXFwuAlert::Style::informational:
            box.setIcon(QMessageBox::Information);
            kind = QStringLiteral("Information");
            break;
        case QXFwuAlert::Style::warning:
            box.setIcon(QMessageBox::Warning);
            kind = QStringLiteral("Warning");
            break;
    }
    // The icon is the only place the alert says what kind it is: a screen reader says it by this name.
    if (auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
        icon->setAccessibleName(kind);
    box.setText(alert.message);
    box.setInformativeText(alert.informative);
    if (window)
        box.setWindowModality(Qt::WindowModal);
    QList<QAbstractButton*> buttons;
    // An empty list becomes a lone "OK", so buttons.first() below has something to return. The
    // role is worked out before the append, so the first title alone gets AcceptRole.
    for (const auto& title : alert.buttons.isEmpty() ? QStringList{"OK"} : alert.buttons)
        buttons.append(box.addButton(title, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    // A default index outside the list falls back to the first button.
    box.setDefaultButton(qobject_cast<QPushButton*>(buttons.value(alert.defaultButton, buttons.first())));
    if (!alert.title.isEmpty())
        box.setWindowTitle(alert.title);
    box.exec();
    const auto chosen = buttons.indexOf(box.clickedButton());
    // Counted in the order of the titles, not their layout on screen: index 1 answers 1001.
    return kFirstButton + (chosen < 0 ? 0 : chosen);
}
