/*
 * Builds the preview column and moves it between a hint, a load under way, an error and the
 * content views stacked in pages_. ShowStored and SetAsHex lead to Reload, which hands the path,
 * name and hex choice to the loader and keeps the ticket it gets back; the loader's Loaded signal
 * brings the outcome to Present, which fills one view and brings it up. Present sets kind_ on
 * success, while Reload and ShowHint reset it. The hex view gets its bytes separately, in blocks
 * read through the same loader for the current ticket and path.
 */
#include "PreviewPane.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "HexView.h"
#include "ImageView.h"
#include "TextView.h"
#include "UiText.h"
#ifdef CORVANTA_SOUND_PREVIEW
#include "SoundView.h"
#endif

namespace preview {

namespace {

QLabel* MessageLabel(QWidget* page, const char* name) {
  auto* label = new QLabel(page);
  label->setObjectName(QLatin1String(name));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(label);
  return label;
}

QToolButton* ToggleButton(QWidget* parent, const QString& caption, const char* name) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QLatin1String(name));
  b->setText(caption);
  b->setCheckable(true);
  b->setAutoRaise(true);
  return b;
}

}  // namespace

bool SoundShown() {
#ifdef CORVANTA_SOUND_PREVIEW
  return true;
#else
  return false;
#endif
}

// The views exist before the connections are made, since those take them as receivers or use them,
// and ShowHint comes last because it clears the views and needs the loader.
TPreviewPane::TPreviewPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PreviewPane"));
  loader_ = new TPreviewLoader(this);
  // TTextView takes the same system font for itself and measures its line number margin with it,
  // so the two choices belong together.
  loader_->TextFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  connect(loader_, &TPreviewLoader::Loaded, this, &TPreviewPane::Present);

  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("PreviewTitle"));
  title_->setTextFormat(Qt::PlainText);
  // A label asks for the width of its whole text, and the splitter would give
  // it that, squeezing the listing each time a longer path is previewed.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  title_->setMinimumWidth(1);
  auto* wrap = ToggleButton(this, QStringLiteral("&Wrap"), "PreviewWrap");
  auto* fit = ToggleButton(this, QStringLiteral("Fi&t"), "PreviewFit");
  fit->setChecked(true);
  hexButton_ = ToggleButton(this, QStringLiteral("Show as he&x"), "PreviewAsHex");
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(4, 2, 4, 0);
  bar->addWidget(title_, 1);
  bar->addWidget(wrap);
  bar->addWidget(fit);
  bar->addWidget(hexButton_);
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("PreviewNote"));
  note_->setTextFormat(Qt::PlainText);
  note_->setContentsMargins(4, 0, 4, 0);
  note_->setWordWrap(true);

  pages_ = new QStackedWidget(this);
  hintPage_ = new QWidget(pages_);
  hint_ = MessageLabel(hintPage_, "PreviewHint");
  errorPage_ = new QWidget(pages_);
  error_ = MessageLabel(errorPage_, "PreviewError");
  text_ = new TTextView(pages_);
  image_ = new TImageView(pages_);
  hex_ = new THexView(pages_);
  for (QWidget* page : {hintPage_, errorPage_, static_cast<QWidget*>(text_), static_cast<QWidget*>(image_),
                        static_cast<QWidget*>(hex_)})
    pages_->addWidget(page);
#ifdef CORVANTA_SOUND_PREVIEW
  sound_ = new TSoundView(pages_);
  pages_->addWidget(sound_);
#endif

  details_ = new QLabel(this);
  details_->setObjectName(QStringLiteral("PreviewDetails"));
  details_->setTextFormat(Qt::PlainText);
  details_->setContentsMargins(4, 0, 4, 2);
  details_->setWordWrap(true);
  details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addLayout(bar);
  column->addWidget(note_);
  column->addWidget(pages_, 1);
  column->addWidget(details_);

  connect(wrap, &QToolButton::toggled, text_, &TTextView::SetWrapped);
  connect(fit, &QToolButton::toggled, image_, &TImageView::SetFitted);
  connect(image_, &TImageView::ZoomChanged, this, [this, fit] {
    // Zooming leaves fitting without asking for actual size.
    const QSignalBlocker quiet(fit);
    // With its signals held back, the button follows the view without sending toggled on to
    // SetFitted, which would change the zoom that was just reported.
    fit->setChecked(image_->Fitted());
    // A zoom report writes the note just while an image is the kind shown, so it can't replace the
    // note of another kind or fill the one Reload has emptied. A Zoom() of 0.5 reads as 50%.
    if (kind_ == TPreviewKind::Image)
      note_->setText(QStringLiteral("%1 × %2 pixels, %3, %4%")
                         .arg(image_->Image().width())
                         .arg(image_->Image().height())
                         .arg(QString::fromLatin1(image_->property("format").toByteArray()).toUpper())
                         .arg(qRound(image_->Zoom() * 100)));
  });
  // Wrap and Fit each act on one view, so each button is visible just while its view is the
  // current page.
  connect(pages_, &QStackedWidget::currentChanged, this, [this, wrap, fit] {
    wrap->setVisible(pages_->currentWidget() == text_);
    fit->setVisible(pages_->currentWidget() == image_);
  });
  connect(hexButton_, &QToolButton::toggled, this, &TPreviewPane::SetAsHex);
  // ticket_ and storedPath_ are read when a block is asked for, not when this is set up, so a
  // request goes out for the file that is current at that moment.
  hex_->RequestBlock = [this](uint64_t offset, int count) { loader_->ReadBlock(ticket_, storedPath_, offset, count); };
  connect(loader_, &TPreviewLoader::BlockRead, this, [this](quint64, quint64 offset, const QByteArray& bytes) {
    hex_->PutBlock(offset, bytes);
  });
  connect(loader_, &TPreviewLoader::BlockFailed, this, [this](quint64, const QString& e) { hex_->FailBlocks(e); });

  auto* goTo = new QAction(QStringLiteral("Go to Offset"), this);
  goTo->setObjectName(QStringLiteral("PreviewGoTo"));
  goTo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  // Anywhere in the window, while the hex view is shown.
  goTo->setShortcutContext(Qt::WindowShortcut);
  goTo->setEnabled(false);
  connect(goTo, &QAction::triggered, this, &TPreviewPane::AskForOffset);
  // Turning the action off on the other pages keeps the shortcut from opening the offset dialog
  // over a text or a picture.
  connect(pages_, &QStackedWidget::currentChanged, goTo,
          [this, goTo] { goTo->setEnabled(pages_->currentWidget() == hex_); });
  addAction(goTo);
  ShowHint(QStringLiteral("Select a file to preview it."));
}

void TPreviewPane::SetArchive(const QString& hostPath) { loader_->SetArchive(hostPath); }

void TPreviewPane::ShowMessage(QWidget* page, QLabel* label, const QString& text) {
  label->setText(text);
  pages_->setCurrentWidget(page);
}

// Puts the pane back to having no file. With storedPath_ empty, a later SetAsHex just records the
// choice and starts no load; the choice itself survives and applies to the next file shown.
void TPreviewPane::ShowHint(const QString& hint) {
  loader_->Cancel();
  storedPath_.clear();
  loading_ = false;
  kind_.reset();
  title_->clear();
  note_->clear();
  details_->clear();
  text_->Clear();
  image_->Clear();
  hex_->Clear();
  ClearSound();
  ShowMessage(hintPage_, hint_, hint);
}

void TPreviewPane::ShowStored(const std::string& storedPath, const QString& shownName) {
  // A file that is loading or already shown is left alone, which keeps the place reached in it.
  // After an error both loading_ and kind_ are clear, so choosing the same file again tries once
  // more.
  if (storedPath == storedPath_ && (loading_ || kind_)) return;
  storedPath_ = storedPath;
  shownName_ = shownName;
  Reload();
}

void TPreviewPane::SetAsHex(bool asHex) {
  // When the call doesn't come from the button, setChecked emits toggled and this method runs a
  // second time, nested, with the button already in step. That inner call sets asHex_ and reloads.
  if (hexButton_->isChecked() != asHex) hexButton_->setChecked(asHex);  // comes back here
  // Stops the outer call once the nested one has done the work, so a switch loads the file once.
  if (asHex_ == asHex) return;
  asHex_ = asHex;
  if (!storedPath_.empty()) Reload();
}

// Starts a load of storedPath_ in the current mode. The fields are reset before Load is called, so
// ShownKind, Note and Details tell nothing of the previous file while the new one is on its way.
void TPreviewPane::Reload() {
  text_->Append(QString());  // what is left of the text shown before
  kind_.reset();
  loading_ = true;
  title_->setText(shownName_);
  title_->setToolTip(shownName_);
  note_->clear();
  details_->clear();
  ClearSound();
  ShowMessage(hintPage_, hint_, QStringLiteral("Loading…"));
  const QString fileName = QFileInfo(shownName_).fileName();
  // Replacing ticket_ is what makes an earlier load's result stale. Present compares against it,
  // so Loaded has to arrive after this assignment and not from within Load.
  ticket_ = loader_->Load({storedPath_, fileName, asHex_}, SoundShown());
}

void TPreviewPane::Present(const TLoadResult& result) {
  // If ticket 4 was still loading when a newer load got ticket 5, the result for 4 ends here: the
  // page stays as it is, loading_ stays true and Shown isn't emitted.
  if (result.Ticket != ticket_) return;
  loading_ = false;
  // On failure kind_ stays empty, and the note and details stay as Reload cleared them, so just
  // the error page speaks for the file.
  if (!result.Error.isEmpty()) {
    ShowMessage(errorPage_, error_, result.Error);
    emit Shown();
    return;
  }
  // kind_ and the note are set before a view is filled. Should image_->Show report its zoom, the
  // handler finds the kind to be Image and replaces this note with the size, format and zoom.
  kind_ = result.Kind;
  details_->setText(DetailsText(result.Facts));
  note_->setText(result.Note);
  switch (result.Kind) {
    case TPreviewKind::Text:
      text_->Show(result.Text);
      // This has to follow Show, which drops whatever text is still queued and would drop this
      // rest too.
      text_->Append(result.TextRest);
      pages_->setCurrentWidget(text_);
      break;
    case TPreviewKind::Image:
      // The ZoomChanged handler reads the format from this property, so it is set before the image
      // is shown.
      image_->setProperty("format", result.ImageFormat);
      pages_->setCurrentWidget(image_);
      image_->Show(result.Image);
      break;
    case TPreviewKind::Sound:
#ifdef CORVANTA_SOUND_PREVIEW
      sound_->Show(result.Bytes, QFileInfo(shownName_).fileName());
      pages_->setCurrentWidget(sound_);
#endif
      break;
    case TPreviewKind::Hex:
      // The view is told the size alone; contents arrive later through RequestBlock and PutBlock.
      hex_->SetFile(result.Facts.Size);
      pages_->setCurrentWidget(hex_);
      break;
  }
  emit Shown();
}

void TPreviewPane::ClearSound() {
#ifdef CORVANTA_SOUND_PREVIEW
  sound_->Clear();
#endif
}

void TPreviewPane::AskForOffset() {
  // If a file is set, this starts a reload. The dialog below runs its own event loop, so the load
  // can go on while the user types.
  if (pages_->currentWidget() != hex_) SetAsHex(true);
  QInputDialog ask(this);
  ask.setObjectName(QStringLiteral("GoToOffsetDialog"));
  ask.setWindowTitle(QStringLiteral("Go to Offset"));
  ask.setLabelText(QStringLiteral("Offset (decimal, or hex as 0x1F):"));
  // Cancelling leaves the pane in hex mode.
  if (ask.exec() != QDialog::Accepted) return;
  // Text that ParseOffset can't read moves nothing and gives no message.
  if (const auto offset = ParseOffset(ask.textValue())) hex_->GoToOffset(*offset);
}

std::optional<TPreviewKind> TPreviewPane::ShownKind() const { return kind_; }
QString TPreviewPane::Note() const { return note_->text(); }
QString TPreviewPane::Details() const { return details_->text(); }
// The label keeps its last message after the page changes, so the current page decides whether
// there is an error to report. Hint works the same way.
QString TPreviewPane::Error() const { return pages_->currentWidget() == errorPage_ ? error_->text() : QString(); }
QString TPreviewPane::Hint() const { return pages_->currentWidget() == hintPage_ ? hint_->text() : QString(); }

QString TPreviewPane::DetailsText(const TStoredFacts& f) {
  QString text = QStringLiteral("%1 bytes").arg(QLocale().toString(qulonglong(f.Size)));
  if (f.Compressed) {
    // The stored size as a share of the full size, with one decimal below 10: 150 of 2000 bytes
    // gives 7.5%, 1500 of 2000 gives 75%. An empty file counts as 100%, which avoids dividing by
    // zero.
    const double ratio = f.Size ? 100.0 * f.StoredSize / double(f.Size) : 100.0;
    text += QStringLiteral(", stored in %1 (%2%)").arg(SizeText(f.StoredSize)).arg(ratio, 0, 'f', ratio < 10 ? 1 : 0);
  } else {
    text += QStringLiteral(", stored as it is");
  }
  text += QStringLiteral(" · first cluster %1, %2 fragment%3")
              .arg(f.FirstCluster)
              .arg(f.Fragments)
              .arg(f.Fragments == 1 ? QString() : QStringLiteral("s"));
  const QString date = DosDateText(f.Date);
  if (!date.isEmpty()) text += QStringLiteral(" · ") + date;
  return text;
}

}  // namespace preview
