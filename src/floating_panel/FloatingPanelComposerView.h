#pragma once

#include "config/ColorScheme.h"
#include "conversation_view/ImagePreviewItem.h"
#include "floating_panel/ChatSurfacePresentationRole.h"

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class AppConfigStore;
class ChatPresentationStore;
class ComposerControlButton;
class QAbstractButton;
class ComposerSendButton;
class ComposerTargetMenu;
class ComposerTextEditor;
class FloatingPanelRemoveButton;
class LocalizationManager;
class OpenClawClient;
class OperationSettingsStore;
class PanelState;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QScrollArea;
class QVBoxLayout;
namespace FloatingPanelDropImport {
struct ImportOutcome;
}

// The input area at the foot of the chat surface: a rounded card with the quoted selection,
// the attachment chips, the text editor and a control row (import, chat target, floating
// window, send/stop), with the core's notices above it and, without any chat target, an
// invitation to configure one. It keeps only view state; the text, attachments and quote
// live in PanelState and the configuration stores.
class FloatingPanelComposerView : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        double contentWidth = 640;
        double horizontalInset = 0;
        ChatSurfacePresentationRole presentationRole = ChatSurfacePresentationRole::standalone;
        bool isDropTargeted = false;
        ColorScheme colorScheme = ColorScheme::light;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    // The editor's size rules at a conversation font size.
    struct EditorMetrics {
        double minEditorHeight = 0;
        double maxEditorHeight = 0;
        double editorInsetY = 0;
        friend bool operator==(const EditorMetrics&, const EditorMetrics&) = default;
    };
    static EditorMetrics editorMetrics(double fontSize);
    // The height the text needs at this width (an empty text measures as one space, a
    // trailing line break adds the empty line), never below fontSize + 10.
    static double measureComposerTextHeight(const QString& text, double width, double fontSize);

    // Appends what an import read to the pending attachments, and says in the composer's notice
    // which of the chosen or dropped files could not be read and were left out.
    static void addImported(PanelState& state, const LocalizationManager& localization,
                            const FloatingPanelDropImport::ImportOutcome& outcome);
    // The notice for files that could not be read: the name of one, the count of several.
    static QString unreadableFilesNotice(const LocalizationManager& localization, const QStringList& fileNames);

    // Picks files for the import button; the default shows a non-blocking file dialog.
    using FilePicker = std::function<void(QWidget* parent, std::function<void(const QList<QUrl>&)> done)>;

    struct Stores {
        PanelState& state;
        AppConfigStore& configStore;
        OpenClawClient& openClawClient;
        ChatPresentationStore& chatPresentation;
        OperationSettingsStore& operationSettings;
        LocalizationManager& localization;
    };

    explicit FloatingPanelComposerView(Stores stores, QWidget* parent = nullptr);
    ~FloatingPanelComposerView() override;

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }
    void setFilePicker(FilePicker picker) { m_filePicker = std::move(picker); }

    // Derived values of the current build.
    bool hasPendingReply() const;
    bool hasConfiguredTarget() const;
    bool canSubmit() const;
    double editorHeight() const;
    bool editorScrolls() const;
    bool isPlaceholderShown() const;
    bool isModelMenuPresented() const { return m_isModelMenuPresented; }
    std::optional<QString> hoveredModelProviderID() const { return m_hoveredModelProviderID; }
    bool isComposerFocused() const { return m_isComposerFocused; }
    ComposerTextEditor* editor() const { return m_editor; }
    QRect cardGeometry() const;
    // Whether the quote card shows: auto-quote on and a selection that is not blank.
    bool isQuoteShown() const;
    // What the quote card shows of a selection: its start, as captured, up to what four lines
    // can hold at any width, with an ellipsis where it was cut. A copy of megabytes is laid out
    // (and told to a screen reader) only as far as it can be seen; the whole is what is sent.
    static QString quotePreview(const QString& selection);

    // The Ctrl+V hook: attaches clipboard images; false leaves the paste to the editor.
    bool handleComposerPasteShortcut(const QKeyEvent& event);
    void setModelMenuPresented(bool presented);
    void setHoveredModelProviderID(const std::optional<QString>& id);
    void selectComposerTarget(const QString& id, bool isOpenClaw);
    // Whether this composer takes the conversation's focus requests: only the presentation
    // the chat is shown in (the home's while attached, the panel's while detached).
    bool answersFocusRequests() const;
    // Puts the keyboard focus into the editor and its window in front, retrying while the
    // editor is not yet shown in an exposed window; nothing when it does not answer requests.
    void focusComposer(bool retry, int attempt);

Q_SIGNALS:
    // An image chip's thumbnail was clicked.
    void imagePreviewRequested(const ImagePreviewItem& item);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncEditorFocusMark();
    void rebuild();
    void rebuildQuote();
    void fitQuoteText();
    void rebuildAttachments();
    // After the file dialog: the keyboard to the editor once files were chosen, else back where
    // it was as the dialog opened.
    void returnFocusFromDialog(bool filesChosen);
    QList<QAbstractButton*> attachmentRemoveButtons() const;
    // After the attachment at index went by the keyboard: the remove button now at index, else
    // the editor.
    void focusAttachmentRemoval(int index);
    void updateEditor();
    void updateControls();
    void updatePlaceholder();
    void noteComposerKeyDown(const QKeyEvent& event);
    void handleComposerMarkedTextChange(bool marked);
    void refreshComposerDraftInput();
    void scheduleComposerDraftRefresh(bool restart);
    void setComposerFocused(bool focused);
    void sendOrStop();
    // Sends the question; asked while files chosen in the dialog are still being read, once they
    // are attached: the user chose them before asking.
    void submit();
    void importFiles();
    void clearQuotedSelection();

    Stores m_stores;
    Inputs m_inputs;
    FilePicker m_filePicker;
    QPointer<QWidget> m_focusBeforeDialog;
    // Files chosen in the dialog and still being read, and whether a send waits for them.
    int m_filesComing = 0;
    bool m_sendWhenFilesCome = false;

    // View state.
    bool m_isModelMenuPresented = false;
    std::optional<QString> m_hoveredModelProviderID;
    bool m_hasComposerDraftInput = false;
    bool m_composerMarkedTextActive = false;
    quint64 m_draftRefreshGeneration = 0;
    bool m_isComposerFocused = false;

    // Widgets.
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_bannerRow = nullptr;
    QLabel* m_bannerPill = nullptr;
    ComposerControlButton* m_configureBanner = nullptr;
    QWidget* m_card = nullptr;
    QWidget* m_quoteCard = nullptr;
    QWidget* m_quoteBox = nullptr;
    QLabel* m_quoteLabel = nullptr;
    QLabel* m_quoteText = nullptr;
    FloatingPanelRemoveButton* m_quoteRemove = nullptr;
    QScrollArea* m_attachmentsScroll = nullptr;
    QWidget* m_attachmentsRow = nullptr;
    QWidget* m_editorHost = nullptr;
    QLabel* m_placeholder = nullptr;
    ComposerTextEditor* m_editor = nullptr;
    // How often the editor took the keyboard: a request still retrying stops once it has.
    quint64 m_editorFocusIns = 0;
    // The keyboard's mark around the editor's box; the editor came in by Tab or Shift+Tab.
    QWidget* m_editorFocusMark = nullptr;
    bool m_editorEnteredByKeys = false;
    ComposerControlButton* m_importButton = nullptr;
    ComposerControlButton* m_targetTrigger = nullptr;
    ComposerControlButton* m_configureButton = nullptr;
    ComposerControlButton* m_floatButton = nullptr;
    ComposerSendButton* m_sendButton = nullptr;
    QLabel* m_dropHint = nullptr;
    QPointer<ComposerTargetMenu> m_targetMenu;
    QList<QMetaObject::Connection> m_connections;
};
