#pragma once

#include <QByteArray>
#include <QWidget>

#include <functional>
#include <memory>

#include "settings/settings_store.h"

class QApplication;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class ClickableLabel;
class DirectoryList;
class DriveList;
class EncodingRun;
class FailureDetailsDialog;
class FolderDrop;
class PathBox;
class QShortcut;
class RunNotifier;
class RunProgressDisplay;
class RunReport;
class TemplatePreview;
struct RunOptions;
struct RunSummary;

/// Cantorel's one window: the selection frame (volume, directory, run options, Encode), the setup
/// frame (the stored setup), the Setup/Selection switch, the progress bar, Stop and the status
/// line. Every control's objectName is its name in the window's design, so tests and accessibility
/// tools find it.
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
    /// The directory that `Text1` shows, as file system bytes; the count and the run use it.
    QByteArray text1Path() const;
    /// Opens `directory` (file system bytes, relative to the working directory or absolute) in the
    /// directory list, as a double-click there would; nothing is stored. False, and nothing
    /// changed, when it is not a directory.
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
    void createControls();
    // A control's place in the design, in twips relative to its parent's top-left corner.
    struct Place;
    QList<Place> places() const;
    void placeControls();
    double computeScale(const QList<Place> &places) const;
    void connectHandlers();
    void setTabOrderChain();
    void formLoad();
    void loadSettings();

    void selectionClick();
    void drive1Change();
    void dir1Change();
    void text1Change();
    void check3Click();
    void label1Click();
    void label2Click();
    void label6Click();
    void check2Click();
    void label16Click();
    void saveButtonClick();
    // False, with the failure on the status line, when the store could not be written.
    bool saveSetup();
    void encodeClick();
    void command1Click();
    void stopNow();
    void showFailureDetails();
    bool askToClose();
    void runFinished(const RunSummary &summary);
    /// Counts the files a run would encode, when counting is on, and shows the count.
    void updateFileCount();
    RunOptions runOptions() const;
    StoredSetup currentSetup() const;
    bool setupChangedSinceSaved() const;
    bool setupMayBeLeft();
    void startDirectoryEntered();
    void chooseDirectory();
    void updateTemplatePreview();
    void showCountLabel(bool on);
    void setRunning(bool running);
    void setSelectionEnabled(bool on);

    SettingsStore &m_store;
    EncodingRun *m_run = nullptr;
    RunProgressDisplay *m_progress = nullptr;
    RunReport *m_report = nullptr;
    std::unique_ptr<RunNotifier> m_notifier;
    FailureDetailsDialog *m_failureDetails = nullptr;
    QShortcut *m_escapeStops = nullptr;

    quint64 m_waveTotal = 0;
    bool m_running = false;
    bool m_closeWhenFinished = false;
    double m_scale = 1.0;
    // What the store holds, as the Setup frame showed it when it was last loaded or saved.
    StoredSetup m_savedSetup;
    DirectoryChooser m_chooseDirectory;
    UnsavedSetupQuestion m_askUnsavedSetup;
    FolderDrop *m_folderDrop = nullptr;

    QGroupBox *m_selectionFrame = nullptr;
    QGroupBox *m_setupFrame = nullptr;
    QPushButton *m_selection = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QPushButton *m_command1 = nullptr;
    QPushButton *m_details = nullptr;
    QLabel *m_label9 = nullptr;

    QLabel *m_label18 = nullptr;
    DriveList *m_drive1 = nullptr;
    DirectoryList *m_dir1 = nullptr;
    QPushButton *m_browse = nullptr;
    PathBox *m_text1 = nullptr;
    QPushButton *m_encode = nullptr;
    QCheckBox *m_check1 = nullptr;
    ClickableLabel *m_label1 = nullptr;
    QCheckBox *m_check3 = nullptr;
    ClickableLabel *m_label2 = nullptr;
    QLabel *m_label15 = nullptr;

    QLabel *m_label3 = nullptr;
    QLineEdit *m_startDirectory = nullptr;
    QLabel *m_label5 = nullptr;
    QLineEdit *m_transFile = nullptr;
    QLabel *m_label4 = nullptr;
    QLabel *m_label17 = nullptr;
    QLineEdit *m_filePrefix = nullptr;
    QLineEdit *m_fileSuffix = nullptr;
    QLabel *m_label7 = nullptr;
    QLineEdit *m_encoderFilename = nullptr;
    TemplatePreview *m_templatePreview = nullptr;
    QLabel *m_outputDirectoryLabel = nullptr;
    QLineEdit *m_outputDirectory = nullptr;
    QCheckBox *m_skipEncoded = nullptr;
    ClickableLabel *m_skipEncodedLabel = nullptr;
    QLabel *m_label8 = nullptr;
    QComboBox *m_combo1 = nullptr;
    QLabel *m_jobsLabel = nullptr;
    QSpinBox *m_jobs = nullptr;
    QCheckBox *m_check2 = nullptr;
    ClickableLabel *m_label16 = nullptr;
    QPushButton *m_saveButton = nullptr;
    QCheckBox *m_useTrans = nullptr;
    ClickableLabel *m_label6 = nullptr;
};

/// Opens the window with the user's stored setup, on `directory` when one is given, and runs
/// until it is closed.
int runWindow(QApplication &app, const QByteArray &directory = {});
