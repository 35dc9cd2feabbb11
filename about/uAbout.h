#pragma once
// foabout: the about window. Names the maker and the product, shows the version and offers
// four links. It has no frame of its own: its caption bar drags it and its close button
// hides it. It is made fully transparent; the opener fades it in.

#include <QWidget>

class QFrame;
class QLabel;
class QToolButton;

class Tfoabout : public QWidget
{
    Q_OBJECT

public:
    explicit Tfoabout(QWidget* parent = nullptr);

    // The controls, top to bottom; each object name is its member's name.
    QFrame* Panel11 = nullptr;       // the caption bar
    QLabel* Image3 = nullptr;        // the caption bar's picture: dragging it moves the window
    QLabel* lbFormCaption = nullptr; // "About", on the bar: dragging it moves the window too
    QToolButton* sbClose = nullptr;  // at the bar's right end: hides the window
    QFrame* CPanel1 = nullptr;       // the body
    QLabel* Image2 = nullptr;        // the body's background picture
    QLabel* Label18 = nullptr;       // "Velquin", the maker
    QLabel* Label1 = nullptr;        // "Tessaly", the product
    QLabel* Label2 = nullptr;        // the version
    QLabel* Label15 = nullptr;       // "Freeware version "
    QFrame* Bevel1 = nullptr;        // the line above the links
    QLabel* Label3 = nullptr;        // link: the product's web site
    QLabel* Label4 = nullptr;        // link: the download of the latest version
    QLabel* Label5 = nullptr;        // link: a mail to the developer
    QLabel* Label6 = nullptr;        // link: a bug report by mail
    QFrame* Bevel2 = nullptr;        // the line below the links

public slots:
    // The handlers. Each one says what it does by the operation it calls.
    void FormCreate();
    // Shared by the four links.
    void Label3MouseEnter(QLabel* sender);
    void Label3MouseLeave(QLabel* sender);
    void Label3Click();
    void Label4Click();
    void Label5Click();
    void Label6Click();
    // Pointer positions are within the control concerned.
    void Image3MouseDown(Qt::MouseButton button, int x, int y);
    void Image3MouseMove(int x, int y);
    void Image3MouseUp(Qt::MouseButton button, int x, int y);
    void lbFormCaptionMouseDown(Qt::MouseButton button, int x, int y);
    void lbFormCaptionMouseMove(int x, int y);
    void lbFormCaptionMouseUp(Qt::MouseButton button, int x, int y);
    void sbCloseClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void stepAsideFromOpenOnes();
    void setupCaptionBar();
    void setupBody();
    void paintPictures();
    QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int pixelSize,
                      bool bold, const QColor& colour);
    QLabel* makeLink(const char* name, const QString& text, const char* address, int top);
    // Sets the version text and leaves the window fully transparent for its fade-in.
    void showVersion();
    // A link is underlined while the pointer is over it.
    void setUnderlined(QLabel* link, bool underlined);
    // Hands the address to the desktop's default handler.
    void openLink(const char* address);
    bool filterDragArea(QWidget* control, QEvent* event);
    bool filterLink(QLabel* link, QEvent* event);
    // A drag by the caption bar: where it began within the control, each move, the end.
    void dragBegin(QWidget* control, int x, int y);
    void dragMove(int x, int y);
    void dragEnd();

    // The control whose move handler is attached, only while a drag is under way.
    QWidget* dragControl = nullptr;
    // Where within that control the drag began.
    int x0 = 0;
    int y0 = 0;
    // Where the drag last put the window. The window manager answers moves late, and an
    // answer to an earlier move must not pull the drag back.
    QPoint dragPlace;
};
