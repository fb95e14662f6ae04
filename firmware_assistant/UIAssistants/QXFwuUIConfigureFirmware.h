#pragma once
// The configure step: shows the device's current and new firmware versions and lets the user choose the
// headset voice language, the region, or both, for a package that offers them (the controller's
// configType: 1 language, 2 region, 4 both). Each choice starts preset to what the device uses now and
// lives in the controller (selectedLanguageInfo, selectedRegionInfo), where the package reading and the
// target lists take it up. For a package picked by hand it also tells the controller which firmware to
// use. In a command-line run it confirms the preset choices at once.
//
// Made by the device selection each time it inserts the step; owned by the controller's chain. Going
// back takes the step out of the chain. Main thread only. A chosen file that is not a valid firmware file
// for the device keeps the step (alert 104); so does a headset out of its base (alert 401). A command-line
// run that would stay ends instead, with exit status 1.
//
//     selection.makeConfigureAssistant = [] { return std::make_shared<QXFwuUIConfigureFirmware>(); };

#include "firmware_assistant/QXFwuUIController/QXFwuUIBaseAssistant.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QVariantMap>

class QXFwuUIConfigureFirmware : public QXFwuUIBaseAssistant {
    Q_OBJECT
public:
    QXFwuUIConfigureFirmware();
    ~QXFwuUIConfigureFirmware() override;

    std::int32_t prepareAssistant() override;
    QStringList orderedSteps() const override;
    void start() override;
    void nextPressed(QObject* sender) override;
    void prevPressed(QObject* sender) override;

    void populateLanguageData();
    void populateRegionData();
    // The tune-pack choice; no configuration type offers it.
    void populateTunesData();
    // The "language" values joined with ", "; entries without one are left out.
    static QString getSupportedLangString(const QList<QVariantMap>& languages);
    void languageSelectPressed();
    void regionSelectPressed();
    void tunesSelectPressed();
    // The language lists scroll when their text is taller than the room of two lines.
    void setLanguageScrollBar();
    void setTunesLanguageScrollBar();

    // The step's widgets, for the window and for tests (null before prepareAssistant).
    QComboBox* popUpLangSelectButton() const { return popUpLangSelectButton_; }
    QComboBox* popUpRegnSelectButton() const { return popUpRegnSelectButton_; }
    QComboBox* popUpTunesSelectButton() const { return popUpTunesSelectButton_; }
    QLabel* langOrRegionLabel() const { return langOrRegionLabel_; }
    QLabel* availbeLangLabel() const { return availbeLangLabel_; }
    QLabel* languageLabel() const { return languageLabel_; }
    QLabel* supportedLanguagesInRgn() const { return supportedLanguagesInRgn_; }
    QScrollArea* scrollingText() const { return scrollingText_; }
    QGroupBox* languageOrRegionPackBox() const { return languageOrRegionPackBox_; }
    QGroupBox* versionInfoBox() const { return versionInfoBox_; }
    QLabel* currentFwVersion() const { return currentFwVersion_; }
    QLabel* newFwVersion() const { return newFwVersion_; }

protected:
    // The region's language list rewraps to the width its scroller gets from the layout.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setLabelPropertyFor(QLabel* field);
    void showLanguages(QScrollArea* scroller, QLabel* text, const QList<QVariantMap>& languages);
    // Wraps the text to the scroller's width; its height grows with its lines.
    static void fitLanguages(QScrollArea* scroller, QLabel* text);
    void layOut(std::int32_t type);
    // A label made for this visit, in the choice box's style.
    QLabel* choiceLabel(const QString& text);
    // Leaves the step's choices as the user left them and goes on, or stays.
    bool manualFirmwareChosen();
    // A command-line run cannot stay on a step: it ends with the failure.
    bool endCommandLineRun(std::int64_t code);
    void forgetChoiceWidgets();

    QPointer<QLabel> currentFwVersion_;
    QPointer<QLabel> langOrRegionLabel_;
    QPointer<QLabel> newFwVersion_;
    QPointer<QGroupBox> versionInfoBox_;
    QPointer<QGroupBox> languageOrRegionPackBox_;
    QPointer<QScrollArea> scrollingText_;
    QPointer<QScrollArea> scrollingTunesText_;
    QPointer<QComboBox> popUpLangSelectButton_;
    QPointer<QComboBox> popUpRegnSelectButton_;
    QPointer<QComboBox> popUpTunesSelectButton_;
    QPointer<QLabel> availbeLangLabel_;
    QPointer<QLabel> languageLabel_;
    QPointer<QLabel> supportedLanguagesInRgn_;
    QPointer<QLabel> availTunesLangLabel_;
    QPointer<QLabel> tunesLangLabel_;
    QPointer<QLabel> supportedLangForTuneRgn_;
};
