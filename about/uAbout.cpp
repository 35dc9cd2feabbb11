#include "about/uAbout.h"

#include "about/aboutart.h"
#include "about/aboutlinks.h"
#include "widgets/messages.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>
#include <QUrl>

namespace {

constexpr int ClientWidth = 210;
constexpr int ClientHeight = 321;
constexpr int CaptionHeight = 19;
constexpr int CloseSize = 20;
constexpr int BevelWidth = 197;
constexpr int LinkLeft = 16;
// How far a new window stands from one already open at its place.
constexpr int CascadeStep = 24;

const QColor Navy(0x00, 0x00, 0x80);
const QColor Grey(0x80, 0x80, 0x80);
const QColor Ink(0x20, 0x20, 0x20);

QFrame* makeBevel(QWidget* parent, const char* name, int top)
{
    auto* bevel = new QFrame(parent);
    bevel->setObjectName(QString::fromLatin1(name));
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry((parent->width() - BevelWidth) / 2, top, BevelWidth, 2);
    return bevel;
}

} // namespace

// A dialog of the main window: the window manager keeps it in front of the main window, so
// that a click on the main window (its menus, to open another about window) does not bury
// the about windows already open behind it.
Tfoabout::Tfoabout(QWidget* parent) : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("foabout"));
    setWindowTitle(QStringLiteral("About"));
    // An about window left open must not keep the program running once the main window
    // has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(ClientWidth, ClientHeight);

    setupCaptionBar();
    setupBody();
    paintPictures();

    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen)
        move(screen->geometry().center() - rect().center());
    stepAsideFromOpenOnes();

    FormCreate();
}

// A new about window would open exactly over one left open there, hiding it completely: it
// opens a step down and to the right of it instead, as far as the screen allows.
void Tfoabout::stepAsideFromOpenOnes()
{
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QList<QPoint> taken;
    for (QWidget* other : QApplication::topLevelWidgets())
        if (other != this && qobject_cast<Tfoabout*>(other) && other->isVisible())
            taken.append(other->pos());

    QPoint place = pos();
    const QPoint step(CascadeStep, CascadeStep);
    for (qsizetype tries = 0; tries <= taken.size() && taken.contains(place); ++tries) {
        place += step;
        // Back to the area's top left corner rather than off the screen.
        if (!area.contains(QRect(place, size())))
            place = area.topLeft();
    }
    move(place);
}

void Tfoabout::setupCaptionBar()
{
    Panel11 = new QFrame(this);
    Panel11->setObjectName(QStringLiteral("Panel11"));
    Panel11->setFrameShape(QFrame::NoFrame);
    Panel11->setGeometry(0, 0, ClientWidth, CaptionHeight);

    Image3 = new QLabel(Panel11);
    Image3->setObjectName(QStringLiteral("Image3"));
    Image3->setScaledContents(true);
    Image3->setGeometry(Panel11->rect());
    Image3->installEventFilter(this);

    lbFormCaption = makeLabel(Panel11, "lbFormCaption", QStringLiteral("About"), 11, true,
                              QColor(0xf2, 0xf5, 0xfc));
    lbFormCaption->move(4, 2);
    lbFormCaption->installEventFilter(this);

    sbClose = new QToolButton(Panel11);
    sbClose->setObjectName(QStringLiteral("sbClose"));
    sbClose->setAutoRaise(true);
    sbClose->setFocusPolicy(Qt::NoFocus);
    sbClose->setToolTip(QStringLiteral("Minimize"));
    sbClose->setGeometry(ClientWidth - CloseSize, 0, CloseSize, CloseSize);
    sbClose->setIconSize(QSize(CloseSize, CloseSize));
    // Flat on the bar picture; a faint light square shows where the pointer is.
    sbClose->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"
                       "QToolButton:hover { background: rgba(255, 255, 255, 40); }"
                       "QToolButton:pressed { background: rgba(0, 0, 0, 60); }"));
    connect(sbClose, &QToolButton::clicked, this, &Tfoabout::sbCloseClick);
}

void Tfoabout::setupBody()
{
    CPanel1 = new QFrame(this);
    CPanel1->setObjectName(QStringLiteral("CPanel1"));
    CPanel1->setFrameShape(QFrame::NoFrame);
    CPanel1->setGeometry(0, CaptionHeight, ClientWidth, ClientHeight - CaptionHeight);

    Image2 = new QLabel(CPanel1);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setScaledContents(true);
    Image2->setGeometry(CPanel1->rect());

    Label18 = makeLabel(CPanel1, "Label18", QStringLiteral("Velquin"), 19, true, Grey);
    Label18->move(10, 10);
    Label1 = makeLabel(CPanel1, "Label1", QStringLiteral("Tessaly"), 29, true, Navy);
    Label1->move(10, 32);
    // Placed by FormCreate, which gives it its text.
    Label2 = makeLabel(CPanel1, "Label2", QString(), 13, false, Navy);
    // The trailing blank belongs to the text.
    Label15 = makeLabel(CPanel1, "Label15", QStringLiteral("Freeware version "), 13, false, Ink);
    Label15->move(ClientWidth - 10 - Label15->width(), 92);

    Bevel1 = makeBevel(CPanel1, "Bevel1", 120);
    Label3 = makeLink("Label3", QStringLiteral("Velquin site"), tessaly::SiteAddress, 128);
    Label4 =
        makeLink("Label4", QStringLiteral("Download last version"), tessaly::DownloadAddress, 156);
    Label5 =
        makeLink("Label5", QStringLiteral("Mail to developer"), tessaly::DeveloperMailAddress, 184);
    Label6 = makeLink("Label6", QStringLiteral("Bug report"), tessaly::BugReportMailAddress, 212);
    Bevel2 = makeBevel(CPanel1, "Bevel2", 240);
}

void Tfoabout::paintPictures()
{
    const qreal ratio = devicePixelRatioF();
    Image3->setPixmap(tessaly::CaptionBarPicture(Image3->size(), ratio));
    Image2->setPixmap(tessaly::BodyPicture(Image2->size(), ratio));
    sbClose->setIcon(QIcon(tessaly::CloseGlyphPicture(sbClose->iconSize(), ratio)));
}

QLabel* Tfoabout::makeLabel(QWidget* parent, const char* name, const QString& text, int pixelSize,
                            bool bold, const QColor& colour)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->adjustSize();
    return label;
}

QLabel* Tfoabout::makeLink(const char* name, const QString& text, const char* address, int top)
{
    QLabel* link = makeLabel(CPanel1, name, text, 13, false, Navy);
    link->setToolTip(QString::fromUtf8(address));
    link->setCursor(Qt::PointingHandCursor);
    link->move(LinkLeft, top);
    link->installEventFilter(this);
    return link;
}

void Tfoabout::FormCreate()
{
    showVersion();
}

void Tfoabout::showVersion()
{
    // The about window's own fixed text, which users and guides know it by: it does not
    // follow the package's version.
    Label2->setText(QStringLiteral("ver. 3.5"));
    Label2->adjustSize();
    Label2->move(ClientWidth - 10 - Label2->width(), 72);
    setWindowOpacity(0.0);
}

void Tfoabout::Label3MouseEnter(QLabel* sender)
{
    setUnderlined(sender, true);
}

void Tfoabout::Label3MouseLeave(QLabel* sender)
{
    setUnderlined(sender, false);
}

void Tfoabout::setUnderlined(QLabel* link, bool underlined)
{
    QFont font = link->font();
    font.setUnderline(underlined);
    link->setFont(font);
}

// The site goes to the desktop's browser like the other three: the main window's report
// view would take any address that is not a report page for a host to ping.
void Tfoabout::Label3Click()
{
    openLink(tessaly::SiteAddress);
}

void Tfoabout::Label4Click()
{
    openLink(tessaly::DownloadAddress);
}

void Tfoabout::Label5Click()
{
    openLink(tessaly::DeveloperMailAddress);
}

void Tfoabout::Label6Click()
{
    openLink(tessaly::BugReportMailAddress);
}

void Tfoabout::openLink(const char* address)
{
    const QString text = QString::fromUtf8(address);
    OpenUrl(QUrl(text), this, [this, text](const QString& why) {
        ShowError(this,
                  QStringLiteral("No application could open this address:\n%1\n\n%2").arg(text, why));
    });
}

void Tfoabout::Image3MouseDown(Qt::MouseButton, int x, int y)
{
    dragBegin(Image3, x, y);
}

void Tfoabout::Image3MouseMove(int x, int y)
{
    dragMove(x, y);
}

void Tfoabout::Image3MouseUp(Qt::MouseButton, int, int)
{
    dragEnd();
}

void Tfoabout::lbFormCaptionMouseDown(Qt::MouseButton, int x, int y)
{
    dragBegin(lbFormCaption, x, y);
}

void Tfoabout::lbFormCaptionMouseMove(int x, int y)
{
    dragMove(x, y);
}

void Tfoabout::lbFormCaptionMouseUp(Qt::MouseButton, int, int)
{
    dragEnd();
}

void Tfoabout::dragBegin(QWidget* control, int x, int y)
{
    x0 = x;
    y0 = y;
    dragControl = control;
    dragPlace = pos();
}

// The control moves with the window, so moving by the pointer's offset from the grabbed
// point puts that point back under the pointer.
void Tfoabout::dragMove(int x, int y)
{
    dragPlace.rx() += x - x0;
    move(dragPlace.x(), this->y());
    dragPlace.ry() += y - y0;
    move(dragPlace);
}

void Tfoabout::dragEnd()
{
    dragControl = nullptr;
    // A drag may begin while the window is still fading in; once let go it is fully shown.
    setWindowOpacity(1.0);
}

// Closing only hides the window; it lives on until the program ends.
void Tfoabout::sbCloseClick()
{
    close();
}

void Tfoabout::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the window as its close button does. Nothing in the window takes keys
    // itself, so every key comes here.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        sbCloseClick();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool Tfoabout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Image3 || watched == lbFormCaption)
        return filterDragArea(static_cast<QWidget*>(watched), event);
    if (watched == Label3 || watched == Label4 || watched == Label5 || watched == Label6)
        return filterLink(static_cast<QLabel*>(watched), event);
    return QWidget::eventFilter(watched, event);
}

bool Tfoabout::filterDragArea(QWidget* control, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
        return false;
    // Outside a drag nothing listens to moves.
    if (type == QEvent::MouseMove && dragControl != control)
        return false;

    auto* mouse = static_cast<QMouseEvent*>(event);
    // The position within the control is worked out from the pointer's place on the screen
    // and the window's place as the drag last set it, not taken from the event or from the
    // window's reported place: while the window system is still catching up with earlier
    // moves it reports positions relative to where the window was, and the grabbed point
    // would run away from the pointer.
    const QPoint global = mouse->globalPosition().toPoint();
    const QPoint at = dragControl == control
                          ? global - dragPlace - control->mapTo(this, QPoint(0, 0))
                          : control->mapFromGlobal(global);
    const bool caption = control == lbFormCaption;
    if (type == QEvent::MouseButtonPress) {
        if (caption)
            lbFormCaptionMouseDown(mouse->button(), at.x(), at.y());
        else
            Image3MouseDown(mouse->button(), at.x(), at.y());
    } else if (type == QEvent::MouseMove) {
        if (caption)
            lbFormCaptionMouseMove(at.x(), at.y());
        else
            Image3MouseMove(at.x(), at.y());
    } else {
        if (caption)
            lbFormCaptionMouseUp(mouse->button(), at.x(), at.y());
        else
            Image3MouseUp(mouse->button(), at.x(), at.y());
    }
    return true;
}

bool Tfoabout::filterLink(QLabel* link, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
        Label3MouseEnter(link);
        return false;
    case QEvent::Leave:
        Label3MouseLeave(link);
        return false;
    case QEvent::MouseButtonPress:
        return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A click is a left press and release on the link; letting go elsewhere cancels it.
        if (mouse->button() != Qt::LeftButton ||
            !link->rect().contains(mouse->position().toPoint()))
            return false;
        if (link == Label3)
            Label3Click();
        else if (link == Label4)
            Label4Click();
        else if (link == Label5)
            Label5Click();
        else
            Label6Click();
        return true;
    }
    default:
        return false;
    }
}
