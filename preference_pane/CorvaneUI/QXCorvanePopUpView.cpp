/*
 * Supplies the sheet's row captions and, separately, what each row does, both chosen by whether a
 * headset is connected and whether the history is empty. The two methods must agree index by
 * index, so a row added, dropped or moved in one needs the same change in the other.
 */
#include "preference_pane/CorvaneUI/QXCorvanePopUpView.h"

#include "preference_pane/PaneText.h"

namespace {
QString t(const char* key) {
    return pane::localized(QString::fromUtf8(key));
}
}  // namespace

QStringList QXCorvanePopUpView::rowSet(bool headsetConnected, bool historyEmpty) const {
    if (!headsetConnected && historyEmpty)
        return {t("Search for a new Bluetooth device"), t("Automatic search and connect with new devices"),
                t("Reset Orvik Bluetooth adapter")};
    // Reached with a headset or a history; connected with an empty history gives four rows,
    // matching connectedEmpty.
    QStringList rows{headsetConnected ? t("Connected to ") : t("Not connected")};
    if (!historyEmpty)
        rows << t("Paired devices");
    rows << t("Search for new Bluetooth device") << t("Automatic search and connect with new devices")
         << t("Reset Orvik Bluetooth adapter");
    return rows;
}

QXAdapterSheet::RowKind QXCorvanePopUpView::kindAt(bool headsetConnected, bool historyEmpty, int row) const {
    using K = RowKind;
    static const std::vector<K> attached{K::notConnected, K::history, K::search, K::automatic, K::reset};
    static const std::vector<K> attachedEmpty{K::search, K::automatic, K::reset};
    static const std::vector<K> connected{K::connected, K::history, K::search, K::automatic, K::reset};
    static const std::vector<K> connectedEmpty{K::connected, K::search, K::automatic, K::reset};
    const auto& kinds =
        headsetConnected ? (historyEmpty ? connectedEmpty : connected) : (historyEmpty ? attachedEmpty : attached);
    // A row outside the chosen list yields none: row 3 of attachedEmpty, which holds 0 to 2, does.
    return row >= 0 && static_cast<std::size_t>(row) < kinds.size() ? kinds[static_cast<std::size_t>(row)] : K::none;
}
