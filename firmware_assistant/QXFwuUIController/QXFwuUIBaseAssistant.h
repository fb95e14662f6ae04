#pragma once
// One step of the updater's assistant: the contract the main controller calls on whichever assistant is
// current. Every assistant derives from this class and overrides what it needs; the base loads the view
// from the interface file named like the class and moves the chain on its buttons.
// Owned by the controller's chain (shared, so a caller building the chain may keep it); the back
// reference to the controller does not own it. Main thread only.
//
//     class Welcome : public QXFwuUIBaseAssistant { QStringList orderedSteps() const override { return {"Welcome"}; }
//     }; controller.addAssistant(std::make_shared<Welcome>());

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

class QXFwuUIController;
class QXFwuUIDevice;

class QXFwuUIBaseAssistant : public QObject {
    Q_OBJECT
public:
    static constexpr std::int32_t kNibNotLoaded = -192;

    explicit QXFwuUIBaseAssistant(QObject* parent = nullptr);
    ~QXFwuUIBaseAssistant() override;

    // Loads the interface named assistantNib() with this assistant as owner: 0, or kNibNotLoaded.
    virtual std::int32_t prepareAssistant();
    // The class name unless overridden; the interface file bears the same name.
    virtual QString assistantName() const;
    virtual QString assistantNib() const;
    // The names of the steps this assistant shows in the step indicator, first first; none by default.
    virtual QStringList orderedSteps() const { return {}; }
    virtual QVariant results() const { return {}; }
    QWidget* view() const { return view_; }

    // When the assistant becomes current going forward, and going backward (restart runs start).
    virtual void start() {}
    virtual void restart() { start(); }
    // The window's buttons: the base moves the chain on.
    virtual void nextPressed(QObject* sender);
    virtual void prevPressed(QObject* sender);
    // The controller's device list changed (a device came or went); the base only logs it.
    virtual void updateAssistant(const std::vector<std::shared_ptr<QXFwuUIDevice>>& attachedDevices);
    // Update reports relayed by the controller.
    virtual void onFwuOperationCompleted(std::int32_t updatePhase) { (void)updatePhase; }
    virtual void fwuOperationProgress(std::int32_t updatePhase, double bytesDone, double bytesTotal) {
        (void)updatePhase, (void)bytesDone, (void)bytesTotal;
    }

    QXFwuUIController* getParentController() const { return controller_; }

protected:
    // For assistants that make their view in code rather than from an interface file.
    void setView(QWidget* view) { view_ = view; }

private:
    friend class QXFwuUIController;
    void setParentController(QXFwuUIController* controller) { controller_ = controller; }

    QPointer<QWidget> view_;
    QXFwuUIController* controller_ = nullptr;
};
