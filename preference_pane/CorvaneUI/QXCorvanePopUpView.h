#pragma once
// The Corvane adapter's sheet: reconnect or disconnect its last headset, search (60 s), automatic search
// and reset. See QXAdapterSheet for ownership, threads and failure.

#include "preference_pane/CorvaneUI/QXAdapterSheet.h"

class QXCorvanePopUpView : public QXAdapterSheet {
    Q_OBJECT
public:
    using QXAdapterSheet::QXAdapterSheet;
    void startButton() { startSearch(); }

protected:
    QStringList rowSet(bool headsetConnected, bool historyEmpty) const override;
    RowKind kindAt(bool headsetConnected, bool historyEmpty, int row) const override;
    QString adapterTitle() const override { return QStringLiteral("Orvik CORVANE"); }
    int searchSeconds() const override { return 60; }
};
