#include "firmware_assistant/QXFwuUIController/QXFwuAlertPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {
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
    switch (alert.style) {
        case QXFwuAlert::Style::critical:
            box.setIcon(QMessageBox::Critical);
            break;
        case QXFwuAlert::Style::informational:
            box.setIcon(QMessageBox::Information);
            break;
        case QXFwuAlert::Style::warning:
            box.setIcon(QMessageBox::Warning);
            break;
    }
    box.setText(alert.message);
    box.setInformativeText(alert.informative);
    if (window)
        box.setWindowModality(Qt::WindowModal);
    QList<QAbstractButton*> buttons;
    for (const auto& title : alert.buttons.isEmpty() ? QStringList{"OK"} : alert.buttons)
        buttons.append(box.addButton(title, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    box.setDefaultButton(qobject_cast<QPushButton*>(buttons.value(alert.defaultButton, buttons.first())));
    if (!alert.title.isEmpty())
        box.setWindowTitle(alert.title);
    box.exec();
    const auto chosen = buttons.indexOf(box.clickedButton());
    return kFirstButton + (chosen < 0 ? 0 : chosen);
}
