#pragma once

#include <QByteArray>
#include <QWidget>

#include <functional>
#include <memory>

#include "settings/settings_store.h"

class QApplication;
class QPushButton;
class BackgroundCount;
class FolderDrop;
class RunController;
class RunNotifier;
class SelectionFrame;
class SetupFrame;
class StatusLine;
struct RunOptions;

/// Cantorel's one window: the Selection frame (volume, directory, run options, Encode), the Setup
/// frame (the stored setup), the Setup/Selection switch, the run's progress bar, Stop and the
/// status line. Every control's objectName is its name in the window's design, so tests and
/// accessibility tools find it.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    /// Builds the window and loads the setup from `store`, which must outlive the window.
    explicit MainWindow(SettingsStore &store, QWidget *parent = nullptr);
    ~MainWindow() override;

    /// Whether an encoding run is going on.
    bool isRunning() const;
    /// The number of wave files the last count found.
    quint64 waveTotal() const;
    /// Whether counting is switched on.
    bool countEnabled() const;
    /// The directory that the path box shows, as file system bytes; the count and the run use it.
    QByteArray directory() const;
    /// Opens `directory` (file system bytes, relative to the working directory or absolute) in the
    /// directory list, as a double-click there would; nothing is stored. False, and nothing
    /// changed, when it is not a directory or a run goes on.
    bool openDirectory(const QByteArray &directory);

    /// The factor by which every place and size of the design (in twips, 15 to a pixel) is
    /// multiplied, chosen from the window font so that no caption or text is clipped.
    double layoutScale() const;

    /// Replaces what tells the user away from the window that a run has ended.
    void setNotifier(std::unique_ptr<RunNotifier> notifier);
    /// Asks for a directory to encode, starting at `start`; empty when the user declined.
    using DirectoryChooser = std::function<QString(QWidget *parent, const QString &start)>;
    /// Replaces the folder dialog behind the "…" button (tests answer without blocking).
    void setDirectoryChooser(DirectoryChooser chooser);

    enum class UnsavedSetupAnswer { Save, Discard, Cancel };
    using UnsavedSetupQuestion = std::function<UnsavedSetupAnswer(QWidget *parent)>;
    /// Replaces the question asked on closing with a setup changed since it was saved or loaded.
    void setUnsavedSetupQuestion(UnsavedSetupQuestion question);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void connectParts();
    void loadSetup();
    void switchFrames();
    void directoryOpened();
    void countingChanged(bool on);
    // False, with the failure on the status line, when the store could not be written.
    bool saveSetup();
    // False when the user chose to stay, or asked to save and the save failed.
    bool setupMayBeLeft();
    void startDirectoryEntered(const QString &typed);
    void chooseDirectory();
    void encodeClicked();
    void runningChanged(bool running);
    /// Counts the files a run would encode, when counting is on, beside the window; the count
    /// label says so until the count shows.
    void updateFileCount();
    void updateTemplatePreview();
    RunOptions runOptions() const;

    SettingsStore &m_store;
    DirectoryChooser m_chooseDirectory;
    UnsavedSetupQuestion m_askUnsavedSetup;
    double m_scale = 1.0;

    SelectionFrame *m_selectionFrame = nullptr;
    SetupFrame *m_setupFrame = nullptr;
    QPushButton *m_frameSwitch = nullptr;
    StatusLine *m_statusLine = nullptr;
    RunController *m_runs = nullptr;
    FolderDrop *m_folderDrop = nullptr;
    BackgroundCount *m_count = nullptr;
};

/// Opens the window with the user's stored setup, on `directory` when one is given, and runs
/// until it is closed.
int runWindow(QApplication &app, const QByteArray &directory = {});
