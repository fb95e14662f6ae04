#pragma once
// The device pop-up of the device-selection page: a combo box that says when its list opens and closes,
// so the page can show device pictures only while it is open. Main thread only; owned by its parent.
//
//     connect(menu, &QXFwuDeviceMenu::menuWillOpen, page, [page] { page->addPictures(); });

#include <QComboBox>

class QXFwuDeviceMenu : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;
    void hidePopup() override;

signals:
    void menuWillOpen();
    void menuDidClose();
};
