#pragma once
// An on/off switch control: a checkable button drawn as a sliding knob. Its state is the checked flag
// (on = 1); a click, the space key or a screen reader's toggle action toggles it and emits clicked(), as
// the settings' actions expect.
// A plain widget of the main thread.
//
//     auto* sw = new orvik::OnOffSwitch(parent); sw->setChecked(true);
//     connect(sw, &orvik::OnOffSwitch::clicked, this, &Pane::onSwitch);

#include <QAbstractButton>

namespace orvik {

class OnOffSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit OnOffSwitch(QWidget* parent = nullptr);
    int state() const { return isChecked() ? 1 : 0; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvik
