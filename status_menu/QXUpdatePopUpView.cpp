/*
 * Builds three kinds of dialog: a table of components with an action per row, a prompt for a
 * single component, and a panic trace report that can be copied or reset. A static factory creates
 * the sheet, fills its state and then lays out the widgets, in that order, because the layout
 * depends on the list and the choice flags. The update sheets share compList_: pop-ups write the
 * chosen language or region into the row's map, and the Update button reads that map to build the
 * launch arguments. Buttons that end a sheet go through alertButton, whose tag becomes the
 * dialog's result.
 */
#include "status_menu/QXUpdatePopUpView.h"

#include "Common/QXTrace.h"
#include "Common/QXUtilities.h"
#include "platform/desktop/desktop.h"
#include "platform/paths/paths.h"
#include "platform/paths/programs.h"
#include "platform/widgets/accessible_cells.h"
#include "status_menu/QXDisObj.h"
#include "status_menu/QXHyperlinkLabel.h"
#include "status_menu/QXPanicTraceReport.h"
#include "status_menu/QXSheetResources.h"
#include "status_menu/QXUpdateComponent.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <memory>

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

// The format is fixed before the text is set, because a QLabel left on automatic detection would
// render a component name that looks like markup as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// Inside a QDialog a push button is auto-default, and would take over the Enter key when it has
// the focus. Switching that off leaves Enter to the one button each sheet marks with setDefault(),
// which is the closing one.
QPushButton* pushButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    return button;
}

// The order of the tests matters: the suite keeps its own picture whatever its status, and a
// component with status 3 gets the default picture without its product id being looked at.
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
    // A screen reader says whose picture it is.
    view->setAccessibleName(QXUpdateComponent::text(component, "componentNameKey"));
    // A missing picture leaves the label blank but still named. Otherwise the picture is fitted
    // into 70 by 50 with its proportions kept, so one of 140 by 140 is shown at 50 by 50.
    const QPixmap picture = componentPicture(component, singleSheet);
    if (!picture.isNull())
        view->setPixmap(picture.scaled(70, 50, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return view;
}

// The report asks for the room of its whole text with no line wrapped, so the sheet opens showing all of it.
class ReportView : public QTextEdit {
public:
    using QTextEdit::QTextEdit;
    QSize sizeHint() const override {
        // A copy, laid out unwrapped: the view's own document wraps at whatever width the view has now.
        const std::unique_ptr<QTextDocument> text(document()->clone());
        text->setTextWidth(-1);
        // Rounded up with a pixel to spare, since a view even a fraction narrower than the longest
        // line would wrap it: an ideal width of 300.2 asks for 302 plus the frame.
        const qreal width = std::ceil(text->idealWidth()) + 1;
        const int frame = 2 * frameWidth();
        return QSize(int(width) + frame, int(std::ceil(text->size().height())) + frame);
    }
};

}  // namespace

QXUpdatePopUpView::QXUpdatePopUpView(QWidget* parent) : QDialog(parent) {
    // With a parent the sheet blocks that parent's window; without one there is no window to
    // attach to, so it blocks the whole application.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QPalette colours = palette();
    // The table's alternating rows take their second colour from this palette role, which the
    // child widgets inherit.
    colours.setColor(QPalette::AlternateBase, kAlternateRow);
    setPalette(colours);
}

// A missing list counts as an empty one here and still gives a sheet, unlike the overload without
// the settings flag, which returns null. The flags have to be set between filling compList_ and
// the layout, as they decide which columns exist.
QXUpdatePopUpView* QXUpdatePopUpView::initWithList(const std::optional<QVariantList>& list, bool willShowSettingBtn,
                                                   QWidget* parent) {
    auto* sheet = new QXUpdatePopUpView(parent);
    sheet->compList_ = removeVarnokTargets(list.value_or(QVariantList()));
    sheet->isSettingRequired_ = willShowSettingBtn;
    sheet->setChoiceFlags();
    sheet->configureCustomizeAlert();
    return sheet;
}

// Null means there was no list at all. An empty list still produces a sheet, with the message that
// names no device. With a parent given, Qt's parent-child ownership deletes the sheet along with
// it.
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
    // Both ids are kept apart from the report text because resetPanicTrace needs them long after
    // the info map is gone.
    sheet->productIdForPanicTrace_ = info->value(QStringLiteral("ProdIdKey")).toString();
    // Read as unsigned and then cast, so an id in the upper half of the 64-bit range keeps its
    // bits and becomes negative instead of failing to convert. A missing key gives 0.
    sheet->locationIdForPanicTrace_ = static_cast<std::int64_t>(info->value(QStringLiteral("LocIdKey")).toULongLong());
    sheet->showPanicTraceInfo(*info);
    return sheet;
}

// Works in two passes, because a sub-target may come before its base in the list. With QX0E02,
// QX0E01 and QX0E03 only QX0E01 stays; with QX0E02 alone there is no base to bring it along, so
// the list is returned untouched. The row numbers used elsewhere count in this filtered list.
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

// One row that offers a choice is enough to turn the flag on for the whole sheet, so code that
// handles a single row still has to check that row's own component.
void QXUpdatePopUpView::setChoiceFlags() {
    for (const QVariant& entry : compList_) {
        const QVariantMap component = entry.toMap();
        isLangSupported_ = isLangSupported_ || QXUpdateComponent::offersLanguageChoice(component);
        isRegSupported_ = isRegSupported_ || QXUpdateComponent::offersRegionChoice(component);
    }
}

// The nominal height, before fonts are taken into account. A row outside the list reads as an
// empty map and gets 50.
double QXUpdatePopUpView::rowHeight(int row) const {
    return QXUpdateComponent::isForHeadset(compList_.value(row).toMap()) ? 85 : 50;
}

namespace {

// A row of buttons on the sheet's right, in the order given.
QHBoxLayout* buttonRow(std::initializer_list<QWidget*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Null entries are skipped, so a caller can pass an optional button without testing for it.
    for (QWidget* button : buttons)
        if (button)
            row->addWidget(button);
    return row;
}

// A cell's content from the top down, with the cell's own small margins.
QVBoxLayout* cellColumn(QWidget* cell) {
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(5, 2, 5, 2);
    column->setSpacing(0);
    return column;
}

}  // namespace

void QXUpdatePopUpView::configureCustomizeAlert() {
    tableHeight_ = 0;
    // The three lists run in parallel: index c means the same column in columns, headers and
    // widths, so each optional column has to be appended to all of them together.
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
    // The rows' Update buttons and choices, reached by a screen reader in their cells and by Tab after the table.
    table_->setTabKeyNavigation(false);
    table_->setAccessibleName(localized("Software Update"));
    orvik::cells::expose(table_);
    // Cells are created before the sizes are settled, since the final widths and heights come from
    // the cells' own size hints. Creating them also stores the default language and region in
    // compList_, so those are in place before a button can be clicked.
    for (int row = 0; row < compList_.size(); ++row) {
        // Each row's height counts once, however often the table asks for it.
        const double height = rowHeight(row);
        for (int c = 0; c < columns.size(); ++c)
            if (QWidget* cell = cellFor(columns[c], row)) {
                orvik::cells::place(table_, row, c, cell);
                // A column is as wide as its header and its widest cell need, at least the width it is given.
                widths[c] = std::max(widths[c], cell->sizeHint().width());
            }
        orvik::cells::nameRow(table_, row);
        int rowNeeds = int(height);
        for (int c = 0; c < columns.size(); ++c)
            if (QWidget* cell = table_->cellWidget(row, c))
                rowNeeds = std::max(rowNeeds, cell->sizeHint().height());
        // The member adds up nominal heights while the table gets the height the cells need: a
        // headset row whose content needs 96 adds 85 here but is set to 96.
        tableHeight_ += height;
        table_->setRowHeight(row, rowNeeds);
    }
    int width = 0;
    for (int c = 0; c < columns.size(); ++c) {
        // The header is measured in the bold font it is drawn in, with two average characters as
        // margin. A title of 60 pixels with characters of 7 needs 74, so a column already 110 wide
        // stays at 110.
        const int title = QFontMetrics(bold).horizontalAdvance(headers[c]) + 2 * QFontMetrics(bold).averageCharWidth();
        widths[c] = std::max(widths[c], title);
        table_->setColumnWidth(c, widths[c]);
        width += widths[c];
    }
    int rowsHeight = 0;
    // Read back from the table rather than summed from the requested heights, so the figure is
    // what the rows really occupy.
    for (int row = 0; row < compList_.size(); ++row)
        rowsHeight += table_->rowHeight(row);

    setWindowTitle(localized("Software Update"));
    const int frame = 2 * table_->frameWidth();
    const int header = table_->horizontalHeader()->sizeHint().height();
    if (compList_.size() < 4) {
        // Every row shows: the table is as high as its rows.
        table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table_->setFixedSize(width + frame, header + rowsHeight + frame);
    } else {
        // Four rows and more scroll, in the room of about three: the first three rows as high as the font made
        // them, so a larger font neither hides part of the third row nor the bar that reaches the rest.
        int threeRows = 0;
        for (int row = 0; row < 3; ++row)
            threeRows += table_->rowHeight(row);
        // Room for the vertical bar is added to the width, because it would otherwise cover part
        // of the last column. With a header of 24, three rows of 50 and a frame of 2 the height is
        // 176; rows of 40 would give 146 and are raised to 175.
        table_->setFixedSize(width + frame + table_->verticalScrollBar()->sizeHint().width(),
                             std::max(175, header + threeRows + frame));
    }

    auto* close = pushButton(localized("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, [this] { alertButton(kCloseTag); });
    // Stays null when no settings button is wanted; buttonRow then leaves it out.
    QPushButton* settings = nullptr;
    if (isSettingRequired_) {
        settings = pushButton(localized("Orvik settings"), this);
        settings->setObjectName(QStringLiteral("settingsButton"));
        connect(settings, &QPushButton::clicked, this, [this] { alertButton(kSettingsTag); });
    }
    auto* sheet = new QVBoxLayout(this);
    sheet->addWidget(table_);
    sheet->addLayout(buttonRow({settings, close}));
    // Ties the dialog to its layout's size hint, so it fits the fixed-size table and the user
    // can't resize it.
    sheet->setSizeConstraint(QLayout::SetFixedSize);
}

// Builds the widget for one cell, or returns null when the row has no component. The cell is
// created without a parent and handed to the caller, which places it in the table; its labels and
// buttons are children of the cell and go with it.
QWidget* QXUpdatePopUpView::cellFor(const QString& column, int row) {
    // This is a copy, so whatever the default choices change in it is lost unless it is written
    // back to compList_.
    QVariantMap component = compList_.value(row).toMap();
    if (component.isEmpty()) {
        trace(QStringLiteral("tableView : Dictionary is empty"));
        return nullptr;
    }
    const bool forHeadset = QXUpdateComponent::isForHeadset(component);
    const int status = QXUpdateComponent::updateStatus(component);
    auto* cell = new QWidget;
    // A headset's row has its connect hint under the name; the other columns keep to the row's top.
    auto* content = cellColumn(cell);

    if (column == QLatin1String("productColumn")) {
        auto* picture = pictureView(component, false, cell);
        picture->setFixedSize(70, 40);
        content->addWidget(picture, 0, Qt::AlignHCenter | Qt::AlignTop);
        content->addStretch(1);
    } else if (column == QLatin1String("nameColumn")) {
        const QString name = QXUpdateComponent::text(component, "componentNameKey");
        QFont font = cell->font();
        font.setBold(true);
        // Scales the font in proportion to the system's own: 13 points become 11.75, and 26 would
        // become 23.5.
        font.setPointSizeF(font.pointSizeF() * 11.75 / 13);
        // Made in the order they show, which is the order a screen reader reads the row in.
        auto* label = plainLabel(name, cell);
        label->setObjectName(QStringLiteral("componentName"));
        label->setFont(font);
        content->addWidget(label);
        if (status == 0) {
            auto* link = qxHyperlinkLabel(localized("Release notes"),
                                          QXUpdateComponent::text(component, "releaseNotesURLKey"), cell);
            link->setObjectName(QStringLiteral("releaseNotes"));
            content->addWidget(link);
        }
        if (forHeadset) {
            auto* connect = plainLabel(localized("headset connect txt"), cell);
            QFont small = cell->font();
            small.setPointSizeF(small.pointSizeF() - 2);
            connect->setFont(small);
            connect->setWordWrap(true);
            // Wraps within the column's own width rather than widening it.
            connect->setMinimumWidth(170);
            // The hint may grow only as far as the name above it already needs: a name 220 wide
            // lets it reach 220, while one of 120 keeps it at 170.
            connect->setMaximumWidth(std::max(170, label->sizeHint().width()));
            content->addWidget(connect);
        }
        content->addStretch(1);
    } else if (column == QLatin1String("statusColumn")) {
        if (status == 0) {
            auto* update = pushButton(localized("Update"), cell);
            update->setObjectName(QStringLiteral("updateButton"));
            if (!QXUpdateComponent::isSuite(component))
                update->setIcon(QIcon(QXSheetResources::png(QStringLiteral("UpdateAvail"))));
            content->addWidget(update);
            // The button remembers the row by its number, so compList_ must not be reordered or
            // shortened while the sheet is open.
            connect(update, &QPushButton::clicked, this, [this, row] { clickedUpdateButton(row); });
        } else if (status == 1 || status == 3 || status == 5 || status == 6) {
            auto* label = plainLabel(status == 1 ? localized("Up-to-date") : localized("Unknown"), cell);
            label->setObjectName(QStringLiteral("statusText"));
            label->setAlignment(Qt::AlignCenter);
            content->addWidget(label);
        } else {
            // Nothing to show: the cell stays empty.
            delete content;
            // Without a layout the widget's size hint is invalid (-1 by -1), so the maxima taken
            // in configureCustomizeAlert keep the given width and height.
            return cell;
        }
        content->addStretch(1);
    } else if (column == QLatin1String("langColumn") || column == QLatin1String("regColumn")) {
        const bool language = column == QLatin1String("langColumn");
        // The column exists as soon as one row offers the choice; rows that don't offer it get an
        // empty cell here.
        if (language ? QXUpdateComponent::offersLanguageChoice(component)
                     : QXUpdateComponent::offersRegionChoice(component)) {
            auto* popUp = new QComboBox(cell);
            if (language) {
                popUp->setObjectName(QStringLiteral("languagePopUp"));
                popUp->addItems(
                    QXUtilities::getLangArrayforList(QXUpdateComponent::languages(component)).value_or(QStringList()));
                // Runs after the items are added, because setCurrentText can only select an entry
                // that is already in the list.
                if (const auto name = QXUpdateComponent::defaultLanguage(component))
                    popUp->setCurrentText(*name);
                // textActivated fires on the user's action only, so preselecting the default above
                // does not run the slot.
                connect(popUp, &QComboBox::textActivated, this,
                        [this, row](const QString& title) { didSelectLang(row, title); });
            } else {
                popUp->setObjectName(QStringLiteral("regionPopUp"));
                const auto vector = QXUpdateComponent::buildVector(component);
                popUp->addItems(QXUtilities::getRegionArrayforList(vector ? vector->availableRegionInfo
                                                                          : QList<QXXmlBuildVectorRegionInfo>()));
                if (const auto name = QXUpdateComponent::defaultRegion(component))
                    popUp->setCurrentText(*name);
                connect(popUp, &QComboBox::textActivated, this,
                        [this, row](const QString& title) { didSelectRegion(row, title); });
            }
            // Needed for each choice cell on its own. The language cell is built first and saves
            // its default; the region cell then starts from a fresh copy that already holds it, so
            // neither choice overwrites the other.
            compList_[row] = component;
            content->addWidget(popUp);
        }
        content->addStretch(1);
    }
    return cell;
}

// Shows only the first entry of the list. The minimum height follows the number of choices: 150
// with none, 170 with one and 200 with both.
void QXUpdatePopUpView::configureDeviceUpdateAlert() {
    QVariantMap component = compList_.value(0).toMap();
    const bool both = isLangSupported_ && isRegSupported_;
    const bool one = isLangSupported_ != isRegSupported_;
    setMinimumSize(425, both ? 200 : one ? 170 : 150);
    setWindowTitle(localized("Software Update"));

    // The picture on the left; beside it the message, its release notes and the choices, each choice's
    // label on the left of its pop-up; the buttons at the foot on the right.
    auto* picture = pictureView(component, true, this);
    picture->setObjectName(QStringLiteral("componentPicture"));
    picture->setFixedSize(70, 50);

    const QString name = QXUpdateComponent::text(component, "componentNameKey");
    auto* message = plainLabel(name.isEmpty() ? localized("Firmware_Update_Popup_Msg")
                                              : localized("Firmware_Update_Popup_DevName_Msg").arg(name),
                               this);
    message->setObjectName(QStringLiteral("message"));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    message->setWordWrap(true);
    message->setMinimumWidth(300);

    auto* link =
        qxHyperlinkLabel(localized("Release notes"), QXUpdateComponent::text(component, "releaseNotesURLKey"), this);
    link->setObjectName(QStringLiteral("releaseNotes"));

    auto* text = new QVBoxLayout;
    text->addWidget(message);
    text->addWidget(link);
    auto* choices = new QGridLayout;
    const int status = QXUpdateComponent::updateStatus(component);
    // The flag speaks for the whole list, so the status and key of the component on show are
    // tested as well.
    if (status == 0 && isLangSupported_ && component.contains(QStringLiteral("languageInfo"))) {
        auto* popUp = new QComboBox(this);
        popUp->setObjectName(QStringLiteral("languagePopUp"));
        popUp->addItems(
            QXUtilities::getLangArrayforList(QXUpdateComponent::languages(component)).value_or(QStringList()));
        if (const auto chosen = QXUpdateComponent::defaultLanguage(component))
            popUp->setCurrentText(*chosen);
        // The row number is taken once, before the label goes in: adding the label makes the grid
        // grow, and a second rowCount() would put the pop-up one row lower than its label.
        const int row = choices->rowCount();
        choices->addWidget(plainLabel(localized("Select Language"), this), row, 0);
        choices->addWidget(popUp, row, 1);
        connect(popUp, &QComboBox::textActivated, this, [this](const QString& title) { didSelectLang(0, title); });
    }
    if (status == 0 && isRegSupported_ && component.contains(QStringLiteral("buildVectorInfo"))) {
        auto* popUp = new QComboBox(this);
        popUp->setObjectName(QStringLiteral("regionPopUp"));
        const auto vector = QXUpdateComponent::buildVector(component);
        popUp->addItems(QXUtilities::getRegionArrayforList(vector ? vector->availableRegionInfo
                                                                  : QList<QXXmlBuildVectorRegionInfo>()));
        if (const auto chosen = QXUpdateComponent::defaultRegion(component))
            popUp->setCurrentText(*chosen);
        const int row = choices->rowCount();
        choices->addWidget(plainLabel(localized("Select Region"), this), row, 0);
        choices->addWidget(popUp, row, 1);
        connect(popUp, &QComboBox::textActivated, this, [this](const QString& title) { didSelectRegion(0, title); });
    }
    // The empty third column takes up the spare width, which keeps the pop-ups next to their
    // labels.
    choices->setColumnStretch(2, 1);
    text->addLayout(choices);
    // Where the picture is taller than the text, the room left stays below the text, not between its lines.
    text->addStretch(1);
    // Both pop-ups worked on the same local copy, so this one write saves both defaults. It has to
    // come before the user can click Update, which reads compList_. The test guards the index, as
    // an empty list has no entry 0.
    if (!compList_.isEmpty())
        compList_[0] = component;

    auto* notNow = pushButton(localized("Not now"), this);
    notNow->setObjectName(QStringLiteral("closeButton"));
    notNow->setDefault(true);
    connect(notNow, &QPushButton::clicked, this, [this] { alertButton(kCloseTag); });
    auto* updateNow = pushButton(localized("FWU_Popup_UpdateNow_Btn"), this);
    updateNow->setObjectName(QStringLiteral("updateButton"));
    connect(updateNow, &QPushButton::clicked, this, [this] { clickedUpdateButton(0); });

    auto* top = new QHBoxLayout;
    top->addWidget(picture, 0, Qt::AlignTop);
    top->addSpacing(10);
    top->addLayout(text, 1);
    auto* sheet = new QVBoxLayout(this);
    sheet->addLayout(top);
    sheet->addStretch(1);
    sheet->addLayout(buttonRow({notNow, updateNow}));
    // Starts at the size the content asks for, but not below the minimum set at the top.
    resize(sizeHint().expandedTo(minimumSize()));
}

void QXUpdatePopUpView::showPanicTraceInfo(const QVariantMap& info) {
    setMinimumSize(260, 280);
    // Composed once and kept, so that Copy gives exactly the text on show, with the same time in
    // it.
    panicTraceMessage_ = QXPanicTraceReport::compose(info, QDateTime::currentDateTime(), QLocale());
    auto* report = new ReportView(this);
    report->setObjectName(QStringLiteral("report"));
    report->setAccessibleName(localized("Panic trace"));
    report->setReadOnly(true);
    report->setAcceptRichText(false);
    report->setPlainText(panicTraceMessage_);
    // The size hint already covers the longest line, and where the screen limits the width the
    // text wraps instead of scrolling sideways.
    report->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* close = pushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, [this] { alertButton(kCloseTag); });
    auto* reset = pushButton(QStringLiteral("Reset"), this);
    reset->setObjectName(QStringLiteral("resetButton"));
    connect(reset, &QPushButton::clicked, this, [this] { resetPanicTrace(); });
    auto* copy = pushButton(QStringLiteral("Copy"), this);
    copy->setObjectName(QStringLiteral("copyButton"));
    connect(copy, &QPushButton::clicked, this, [this] { copyPanicTrace(); });

    // The report above; Copy and Reset on the left, Close on the right.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(copy);
    buttons->addWidget(reset);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* sheet = new QVBoxLayout(this);
    sheet->addWidget(report, 1);
    sheet->addLayout(buttons);
    // As high as the report needs, up to the screen's height with room for a title bar; the report scrolls
    // beyond that, beside a scroll bar of its own.
    QSize size = sizeHint().expandedTo(minimumSize());
    if (const QScreen* shown = screen()) {
        // The title bar lies outside the dialog's own size, so its height is taken off the
        // screen's usable area first. With 1080 available and a bar of 30, a report that wants
        // 1400 gets 1050.
        const QRect room = shown->availableGeometry().adjusted(
            0, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this), 0, 0);
        // Once the height is cut a vertical bar appears and takes width from the text, so the
        // sheet is widened by the bar to keep the lines unwrapped. The last step still holds the
        // width to the screen.
        if (size.height() > room.height())
            size = QSize(size.width() + report->verticalScrollBar()->sizeHint().width(), room.height());
        size = size.boundedTo(room.size());
    }
    resize(size);
}

// Closes the dialog with the tag as its result code, which is what exec() returns and finished()
// reports.
void QXUpdatePopUpView::alertButton(int tag) {
    done(tag);
}

// The tag is both the row whose component is launched and the result the sheet closes with. The
// suite is updated from its download page; any other component is handed to FirmwareAssistant with
// its stored choices. A failed start is only traced, and the sheet closes all the same.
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

// Replaces the stored map with a changed copy, since toMap() returns a value and not a reference
// into the list. The code saved here is what clickedUpdateButton later passes on.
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
    // Same copy and write-back as for the language; a title without a match writes the map back
    // unchanged.
    QVariantMap component = compList_[row].toMap();
    QXUpdateComponent::selectRegion(component, title);
    compList_[row] = component;
}

void QXUpdatePopUpView::copyPanicTrace() {
    QGuiApplication::clipboard()->setText(panicTraceMessage_);
}

// Uses the ids saved when the sheet was made. The sheet stays open afterwards with its text
// unchanged, so the report can still be copied.
void QXUpdatePopUpView::resetPanicTrace() {
    QXDisObj().resetPanicTraceFromAppService(productIdForPanicTrace_, locationIdForPanicTrace_);
}
