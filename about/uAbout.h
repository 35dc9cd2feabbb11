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
    ~Tfoabout() override;

    // Widgets, named as their object names.
    QFrame* Panel11 = nullptr;       // caption bar
    QLabel* Image3 = nullptr;        // caption bar picture; dragging area
    QLabel* lbFormCaption = nullptr; // "About"; dragging area
    QToolButton* sbClose = nullptr;
    QFrame* CPanel1 = nullptr; // body
    QLabel* Image2 = nullptr;  // body picture
    QLabel* Label18 = nullptr; // maker
    QLabel* Label1 = nullptr;  // product
    QLabel* Label2 = nullptr;  // version
    QLabel* Label15 = nullptr;
    QFrame* Bevel1 = nullptr;
    QLabel* Label3 = nullptr; // site
    QLabel* Label4 = nullptr; // download
    QLabel* Label5 = nullptr; // mail to the developer
    QLabel* Label6 = nullptr; // bug report
    QFrame* Bevel2 = nullptr;

public slots:
    // Sets the version text and the window's translucency (opacity 0).
    void FormCreate();

    // Shared by the four link labels: underline while the pointer is over the link.
    void Label3MouseEnter(QLabel* sender);
    void Label3MouseLeave(QLabel* sender);

    // Each opens its link's address with the desktop's default handler.
    void Label3Click();
    void Label4Click();
    void Label5Click();
    void Label6Click();

    // Dragging by the caption bar, with pointer positions within the control concerned.
    void Image3MouseDown(Qt::MouseButton button, int x, int y);
    void Image3MouseMove(int x, int y);
    void Image3MouseUp(Qt::MouseButton button, int x, int y);
    void lbFormCaptionMouseDown(Qt::MouseButton button, int x, int y);
    void lbFormCaptionMouseMove(int x, int y);
    void lbFormCaptionMouseUp(Qt::MouseButton button, int x, int y);

    // Hides the window; it lives on until the program ends.
    void sbCloseClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupCaptionBar();
    void setupBody();
    void paintPictures();
    QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int pixelSize,
                      bool bold, const QColor& colour);
    QLabel* makeLink(const char* name, const QString& text, const char* address, int top);
    void openLink(const char* address);
    bool filterDragArea(QWidget* control, QEvent* event);
    bool filterLink(QLabel* link, QEvent* event);
    void dragBegin(QWidget* control, int x, int y);
    void dragMove(int x, int y);
    void dragEnd();

    // The control whose move handler is attached, only while a drag is under way.
    QWidget* dragControl = nullptr;
    // Where within that control the drag began.
    int x0 = 0;
    int y0 = 0;
};

// The program-wide reference to the newest about window.
extern Tfoabout* foabout;
