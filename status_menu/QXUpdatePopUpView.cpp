#include "status_menu/QXUpdatePopUpView.h"

#include "Common/QXTrace.h"
#include "Common/QXUtilities.h"
#include "platform/desktop/desktop.h"
#include "platform/paths/paths.h"
#include "platform/paths/programs.h"
#include "status_menu/QXDisObj.h"
#include "status_menu/QXHyperlinkLabel.h"
#include "status_menu/QXPanicTraceReport.h"
#include "status_menu/QXSheetResources.h"
#include "status_menu/QXUpdateComponent.h"

#include <QClipboard>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>

namespace {

constexpr int kStatusCategory = 19;
constexpr int kAppServiceCategory = 24;

// The Varnok base and the two targets that its own update brings along.
constexpr char kVarnokBase[] = "QX0E01";
constexpr const char* kVarnokSubTargets[] = {"QX0E02", "QX0E03"};

const QColor kAlternateRow(210, 220, 254);

QString localized(const char* key) {
    return QXSheetResources::localizedString(QString::fromLatin1(key));
}

void trace(const QString& text, int severity = 2) {
    QXTrace::writeLine(text, kStatusCategory, severity);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QPushButton* pushButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    return button;
}

QPixmap componentPicture(const QVariantMap& component, bool singleSheet) {
    if (QXUpdateComponent::isSuite(component))
        return QXSheetResources::png(singleSheet ? QStringLiteral("orvik_youre_on") : QStringLiteral("ZQSIcon"));
    if (QXUpdateComponent::updateStatus(component) == 3)
        return QXSheetResources::png(QStringLiteral("DefaultFWUDevice"));
    return QXSheetResources::devicePicture(QXUpdateComponent::deviceImageName(component));
}

QLabel* pictureView(const QVariantMap& component, bool singleSheet, QWidget* parent) {
    auto* view = new QLabel(parent);
    view->setAlignment(Qt::AlignCenter);
    const QPixmap picture = componentPicture(component, singleSheet);
    if (!picture.isNull())
        view->setPixmap(picture.scaled(70, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return view;
}

}  // namespace

QXUpdatePopUpView::QXUpdatePopUpView(QWidget* parent) : QDialog(parent) {
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QPalette colours = palette();
    colours.setColor(QPalette::AlternateBase, kAlternateRow);
    setPalette(colours);
}

void QXUpdatePopUpView::place(QWidget* widget, double x, double y, double w, double h, double parentHeight) {
    widget->setGeometry(qRound(x), qRound(parentHeight - y - h), qRound(w), qRound(h));
}

QXUpdatePopUpView* QXUpdatePopUpView::initWithList(const std::optional<QVariantList>& list, bool willShowSettingBtn,
                                                   QWidget* parent) {
    auto* sheet = new QXUpdatePopUpView(parent);
    sheet->compList_ = removeVarnokTargets(list.value_or(QVariantList()));
    sheet->isSettingRequired_ = willShowSettingBtn;
    sheet->setChoiceFlags();
    sheet->configureCustomizeAlert();
    return sheet;
}

QXUpdatePopUpView* QXUpdatePopUpView::initWithList(const std::optional<QVariantList>& list, QWidget* parent) {
    if (!list)
        return nullptr;
    auto* sheet = new QXUpdatePopUpView(parent);
    sheet->compList_ = removeVarnokTargets(*list);
    sheet->setChoiceFlags();
    sheet->configureDeviceUpdateAlert();
    return sheet;
}

QXUpdatePopUpView* QXUpdatePopUpView::initWithPanicTraceInfo(const std::optional<QVariantMap>& info, QWidget* parent) {
    if (!info || info->isEmpty()) {
        trace(QStringLiteral("showPanicTraceForInfo : Error in panic trace dict "));
        return nullptr;
    }
    auto* sheet = new QXUpdatePopUpView(parent);
    sheet->productIdForPanicTrace_ = info->value(QStringLiteral("ProdIdKey")).toString();
    sheet->locationIdForPanicTrace_ = static_cast<std::int64_t>(info->value(QStringLiteral("LocIdKey")).toULongLong());
    sheet->showPanicTraceInfo(*info);
    return sheet;
}

QVariantList QXUpdatePopUpView::removeVarnokTargets(const QVariantList& list) {
    const auto productId = [](const QVariant& entry) {
        return entry.toMap().value(QStringLiteral("ProdIdKey")).toString();
    };
    const bool hasBase = std::any_of(list.begin(), list.end(), [&](const QVariant& entry) {
        return productId(entry) == QLatin1String(kVarnokBase);
    });
    if (!hasBase)
        return list;
    QVariantList shown;
    for (const QVariant& entry : list) {
        const QString id = productId(entry);
        if (std::any_of(std::begin(kVarnokSubTargets), std::end(kVarnokSubTargets),
                        [&](const char* sub) { return id == QLatin1String(sub); })) {
            QXTrace::writeLine(QStringLiteral("removeVarnokTargets : %1 updates with its base").arg(id),
                               kAppServiceCategory, 2);
            continue;
        }
        shown.push_back(entry);
    }
    return shown;
}

void QXUpdatePopUpView::setChoiceFlags() {
    for (const QVariant& entry : compList_) {
        const QVariantMap component = entry.toMap();
        isLangSupported_ = isLangSupported_ || QXUpdateComponent::offersLanguageChoice(component);
        isRegSupported_ = isRegSupported_ || QXUpdateComponent::offersRegionChoice(component);
    }
}

double QXUpdatePopUpView::rowHeight(int row) const {
    return QXUpdateComponent::isForHeadset(compList_.value(row).toMap()) ? 85 : 50;
}

void QXUpdatePopUpView::configureCustomizeAlert() {
    tableHeight_ = 0;
    QStringList columns{QStringLiteral("productColumn"), QStringLiteral("nameColumn")};
    QStringList headers{QStringLiteral("Product"), QStringLiteral("Name")};
    QList<int> widths{80, 180};
    if (isLangSupported_) {
        columns << QStringLiteral("langColumn");
        headers << QStringLiteral("Language");
        widths << 120;
    }
    if (isRegSupported_) {
        columns << QStringLiteral("regColumn");
        headers << QStringLiteral("Region");
        widths << 120;
    }
    columns << QStringLiteral("statusColumn");
    headers << QStringLiteral("Status");
    widths << 110;
    double width = 0;
    for (int w : widths)
        width += w;

    table_ = new QTableWidget(static_cast<int>(compList_.size()), static_cast<int>(columns.size()), this);
    table_->setObjectName(QStringLiteral("updateTable"));
    table_->setHorizontalHeaderLabels(headers);
    QFont bold = table_->horizontalHeader()->font();
    bold.setBold(true);
    table_->horizontalHeader()->setFont(bold);
    table_->horizontalHeader()->setSectionsClickable(false);
    table_->horizontalHeader()->setSectionsMovable(false);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    for (int c = 0; c < columns.size(); ++c)
        table_->setColumnWidth(c, widths[c]);
    for (int row = 0; row < compList_.size(); ++row) {
        // Each row's height counts once, however often the table asks for it.
        const double height = rowHeight(row);
        tableHeight_ += height;
        table_->setRowHeight(row, static_cast<int>(height));
        for (int c = 0; c < columns.size(); ++c)
            if (QWidget* cell = cellFor(columns[c], row))
                table_->setCellWidget(row, c, cell);
    }

    setWindowTitle(localized("Software Update"));
    const qsizetype n = compList_.size();
    double windowWidth = width;
    double windowHeight = 240;
    if (n < 4) {
        const double e = 2.0 * static_cast<double>(n) - 2;
        windowHeight = tableHeight_ + 80 + 2 * e;
        table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        place(table_, 0, 40 + e, width, tableHeight_ + 20 + e, windowHeight);
    } else {
        windowWidth = width + 11;
        place(table_, 0, 45, width + 12, 175, windowHeight);
    }
    setFixedSize(qRound(windowWidth), qRound(windowHeight));

    auto* close = pushButton(localized("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setDefault(true);
    place(close, width - 100, 0, 100, 40, windowHeight);
    connect(close, &QPushButton::clicked, this, [this] { alertButton(kCloseTag); });
    if (isSettingRequired_) {
        auto* settings = pushButton(localized("Orvik settings"), this);
        settings->setObjectName(QStringLiteral("settingsButton"));
        place(settings, width - 225, 0, 125, 40, windowHeight);
        connect(settings, &QPushButton::clicked, this, [this] { alertButton(kSettingsTag); });
    }
}

QWidget* QXUpdatePopUpView::cellFor(const QString& column, int row) {
    QVariantMap component = compList_.value(row).toMap();
    if (component.isEmpty()) {
        trace(QStringLiteral("tableView : Dictionary is empty"));
        return nullptr;
    }
    const double height = rowHeight(row);
    const double y0 = QXUpdateComponent::isForHeadset(component) ? 35 : 0;
    const int status = QXUpdateComponent::updateStatus(component);
    auto* cell = new QWidget;
    cell->resize(600, static_cast<int>(height));

    if (column == QLatin1String("productColumn")) {
        place(pictureView(component, false, cell), 5, y0 + 8, 70, 40, height);
    } else if (column == QLatin1String("nameColumn")) {
        const QString name = QXUpdateComponent::text(component, "componentNameKey");
        QFont font = cell->font();
        font.setBold(true);
        font.setPointSizeF(11.75);
        auto* label = plainLabel(QFontMetricsF(font).elidedText(name, Qt::ElideRight, 175), cell);
        label->setObjectName(QStringLiteral("componentName"));
        label->setFont(font);
        if (QFontMetricsF(font).horizontalAdvance(name) >= 180)
            label->setToolTip(name.toHtmlEscaped());
        place(label, 5, y0, 175, 40, height);
        if (status == 0) {
            auto* link = qxHyperlinkLabel(localized("Release notes"),
                                          QXUpdateComponent::text(component, "releaseNotesURLKey"), cell);
            link->setObjectName(QStringLiteral("releaseNotes"));
            place(link, 5, y0, 100, 25, height);
            place(label, 5, y0 + 15, 175, 25, height);
        }
        if (QXUpdateComponent::isForHeadset(component)) {
            auto* connect = plainLabel(localized("headset connect txt"), cell);
            QFont small = cell->font();
            small.setPointSizeF(small.pointSizeF() - 2);
            connect->setFont(small);
            connect->setWordWrap(true);
            place(connect, 5, y0 - 40, 175, 40, height);
        }
    } else if (column == QLatin1String("statusColumn")) {
        if (status == 0) {
            auto* update = pushButton(localized("Update"), cell);
            update->setObjectName(QStringLiteral("updateButton"));
            if (!QXUpdateComponent::isSuite(component))
                update->setIcon(QIcon(QXSheetResources::png(QStringLiteral("UpdateAvail"))));
            place(update, 3, y0, 85, 45, height);
            connect(update, &QPushButton::clicked, this, [this, row] { clickedUpdateButton(row); });
        } else if (status == 1 || status == 3 || status == 5 || status == 6) {
            auto* label = plainLabel(status == 1 ? localized("Up-to-date") : localized("Unknown"), cell);
            label->setObjectName(QStringLiteral("statusText"));
            label->setAlignment(Qt::AlignCenter);
            place(label, 0, y0 + 10, 100, 25, height);
        }
    } else if (column == QLatin1String("langColumn")) {
        if (QXUpdateComponent::offersLanguageChoice(component)) {
            auto* popUp = new QComboBox(cell);
            popUp->setObjectName(QStringLiteral("languagePopUp"));
            popUp->addItems(
                QXUtilities::getLangArrayforList(QXUpdateComponent::languages(component)).value_or(QStringList()));
            if (const auto name = QXUpdateComponent::defaultLanguage(component))
                popUp->setCurrentText(*name);
            compList_[row] = component;
            place(popUp, 0, y0 + 5, 120, 40, height);
            connect(popUp, &QComboBox::textActivated, this,
                    [this, row](const QString& title) { didSelectLang(row, title); });
        }
    } else if (column == QLatin1String("regColumn")) {
        if (QXUpdateComponent::offersRegionChoice(component)) {
            auto* popUp = new QComboBox(cell);
            popUp->setObjectName(QStringLiteral("regionPopUp"));
            const auto vector = QXUpdateComponent::buildVector(component);
            popUp->addItems(QXUtilities::getRegionArrayforList(vector ? vector->availableRegionInfo
                                                                      : QList<QXXmlBuildVectorRegionInfo>()));
            if (const auto name = QXUpdateComponent::defaultRegion(component))
                popUp->setCurrentText(*name);
            compList_[row] = component;
            place(popUp, 0, y0 + 5, 120, 40, height);
            connect(popUp, &QComboBox::textActivated, this,
                    [this, row](const QString& title) { didSelectRegion(row, title); });
        }
    }
    return cell;
}

void QXUpdatePopUpView::configureDeviceUpdateAlert() {
    QVariantMap component = compList_.value(0).toMap();
    const bool both = isLangSupported_ && isRegSupported_;
    const bool one = isLangSupported_ != isRegSupported_;
    const double height = both ? 200 : one ? 170 : 150;
    setFixedSize(425, static_cast<int>(height));
    setWindowTitle(localized("Software Update"));

    auto* picture = pictureView(component, true, this);
    picture->setObjectName(QStringLiteral("componentPicture"));
    place(picture, 15, both ? 105 : one ? 85 : 65, 70, 50, height);

    const QString name = QXUpdateComponent::text(component, "componentNameKey");
    auto* message = plainLabel(name.isEmpty() ? localized("Firmware_Update_Popup_Msg")
                                              : localized("Firmware_Update_Popup_DevName_Msg").arg(name),
                               this);
    message->setObjectName(QStringLiteral("message"));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    message->setWordWrap(true);
    place(message, 100, both ? 115 : one ? 85 : 65, 325, 50, height);

    auto* link =
        qxHyperlinkLabel(localized("Release notes"), QXUpdateComponent::text(component, "releaseNotesURLKey"), this);
    link->setObjectName(QStringLiteral("releaseNotes"));
    place(link, 100, both ? 100 : one ? 70 : 50, 100, 25, height);

    const int status = QXUpdateComponent::updateStatus(component);
    if (status == 0 && isLangSupported_ && component.contains(QStringLiteral("languageInfo"))) {
        const double yl = both ? 75 : 45;
        place(plainLabel(localized("Select Language"), this), 100, yl - 10, 150, 40, height);
        auto* popUp = new QComboBox(this);
        popUp->setObjectName(QStringLiteral("languagePopUp"));
        popUp->addItems(
            QXUtilities::getLangArrayforList(QXUpdateComponent::languages(component)).value_or(QStringList()));
        if (const auto chosen = QXUpdateComponent::defaultLanguage(component))
            popUp->setCurrentText(*chosen);
        place(popUp, 235, yl, 120, 40, height);
        connect(popUp, &QComboBox::textActivated, this, [this](const QString& title) { didSelectLang(0, title); });
    }
    if (status == 0 && isRegSupported_ && component.contains(QStringLiteral("buildVectorInfo"))) {
        place(plainLabel(localized("Select Region"), this), 100, 35, 150, 40, height);
        auto* popUp = new QComboBox(this);
        popUp->setObjectName(QStringLiteral("regionPopUp"));
        const auto vector = QXUpdateComponent::buildVector(component);
        popUp->addItems(QXUtilities::getRegionArrayforList(vector ? vector->availableRegionInfo
                                                                  : QList<QXXmlBuildVectorRegionInfo>()));
        if (const auto chosen = QXUpdateComponent::defaultRegion(component))
            popUp->setCurrentText(*chosen);
        place(popUp, 187, 45, 120, 40, height);
        connect(popUp, &QComboBox::textActivated, this, [this](const QString& title) { didSelectRegion(0, title); });
    }
    if (!compList_.isEmpty())
        compList_[0] = component;

    auto* notNow = pushButton(localized("Not now"), this);
    notNow->setObjectName(QStringLiteral("closeButton"));
    notNow->setDefault(true);
    place(notNow, 175, 0, 125, 45, height);
    connect(notNow, &QPushButton::clicked, this, [this] { alertButton(kCloseTag); });
    auto* updateNow = pushButton(localized("FWU_Popup_UpdateNow_Btn"), this);
    updateNow->setObjectName(QStringLiteral("updateButton"));
    place(updateNow, 310, 0, 100, 45, height);
    connect(updateNow, &QPushButton::clicked, this, [this] { clickedUpdateButton(0); });
}

void QXUpdatePopUpView::showPanicTraceInfo(const QVariantMap& info) {
    constexpr double height = 280;
    setFixedSize(260, static_cast<int>(height));
    panicTraceMessage_ = QXPanicTraceReport::compose(info, QDateTime::currentDateTime(), QLocale());
    auto* report = new QTextEdit(this);
    report->setObjectName(QStringLiteral("report"));
    report->setReadOnly(true);
    report->setAcceptRichText(false);
    report->setPlainText(panicTraceMessage_);
    report->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    report->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    place(report, 10, 45, 240, 200, height);

    auto* close = pushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setDefault(true);
    place(close, 172, 0, 75, 45, height);
    connect(close, &QPushButton::clicked, this, [this] { alertButton(kCloseTag); });
    auto* reset = pushButton(QStringLiteral("Reset"), this);
    reset->setObjectName(QStringLiteral("resetButton"));
    place(reset, 85, 0, 75, 45, height);
    connect(reset, &QPushButton::clicked, this, [this] { resetPanicTrace(); });
    auto* copy = pushButton(QStringLiteral("Copy"), this);
    copy->setObjectName(QStringLiteral("copyButton"));
    place(copy, 5, 0, 75, 45, height);
    connect(copy, &QPushButton::clicked, this, [this] { copyPanicTrace(); });
}

void QXUpdatePopUpView::alertButton(int tag) {
    done(tag);
}

void QXUpdatePopUpView::clickedUpdateButton(int tag) {
    const QVariantMap component = compList_.value(tag).toMap();
    if (component.isEmpty()) {
        trace(QStringLiteral("tableView : Dictionary is empty"));
        alertButton(tag);
        return;
    }
    if (QXUpdateComponent::isSuite(component)) {
        std::string why;
        if (!orvik::desktop::openUrl(QUrl(QXUpdateComponent::text(component, "downloadURLKey")), &why))
            trace(QStringLiteral("Download page not opened: %1").arg(QString::fromStdString(why)));
    } else {
        const QStringList arguments = QXUpdateComponent::firmwareAssistantArguments(component);
        trace(QStringLiteral("Arguments Array : %1").arg(arguments.join(QStringLiteral(", "))), 4);
        const auto program = orvik::paths::programs() / orvik::paths::commandOf("FirmwareAssistant");
        QString why;
        if (!QXUtilities::launchApplicationAtPath(QString::fromStdString(program.string()), arguments, &why))
            trace(QStringLiteral("FirmwareAssistant not started: %1").arg(why));
    }
    alertButton(tag);
}

void QXUpdatePopUpView::didSelectLang(int row, const QString& title) {
    if (row < 0 || row >= compList_.size())
        return;
    QVariantMap component = compList_[row].toMap();
    QXUpdateComponent::selectLanguage(component, title);
    compList_[row] = component;
}

void QXUpdatePopUpView::didSelectRegion(int row, const QString& title) {
    if (row < 0 || row >= compList_.size())
        return;
    QVariantMap component = compList_[row].toMap();
    QXUpdateComponent::selectRegion(component, title);
    compList_[row] = component;
}

void QXUpdatePopUpView::copyPanicTrace() {
    QGuiApplication::clipboard()->setText(panicTraceMessage_);
}

void QXUpdatePopUpView::resetPanicTrace() {
    QXDisObj().resetPanicTraceFromAppService(productIdForPanicTrace_, locationIdForPanicTrace_);
}
