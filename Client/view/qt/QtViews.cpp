#include "Client/view/qt/QtViews.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Client::View {

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

template <class Base, class W>
class Control : public Base {
public:
    explicit Control(W* widget, const std::string& name) : m_pWidget(widget) { widget->setAccessibleName(Q(name)); }
    std::string accessibleName() const override { return S(m_pWidget->accessibleName()); }
    void setEnabled(bool e) override { m_pWidget->setEnabled(e); }
    bool isEnabled() const override { return m_pWidget->isEnabled(); }
    void setHidden(bool h) override { m_pWidget->setHidden(h); }
    bool isHidden() const override { return m_pWidget->isHidden(); }
    W* widget() const { return m_pWidget; }

protected:
    W* m_pWidget; // owned by the dialog
};

class Button final : public Control<IButton, QPushButton> {
public:
    Button(QPushButton* b, const std::string& name, const IImageCatalog* images) : Control(b, name), m_pImages(images)
    {
        // Return belongs to the window's default button, wherever the focus is.
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, [this] {
            if (m_Action)
                m_Action();
        });
    }
    void setEnabled(bool e) override
    {
        setImageName(imageVariant(m_Image, e, m_pImages));
        m_pWidget->setEnabled(e);
    }
    void setTitle(const std::string& t) override { m_pWidget->setText(Q(t)); }
    std::string title() const override { return S(m_pWidget->text()); }
    void setImageName(const std::string& n) override
    {
        m_Image = n;
        m_pWidget->setProperty("imageName", Q(n));
    }
    std::string imageName() const override { return m_Image; }
    void setAction(std::function<void()> a) override { m_Action = std::move(a); }
    void click() override { m_pWidget->click(); }

private:
    const IImageCatalog* m_pImages;
    std::string m_Image;
    std::function<void()> m_Action;
};

class Label final : public Control<ILabel, QLabel> {
public:
    Label(QLabel* l, const std::string& name) : Control(l, name) { l->setTextFormat(Qt::PlainText); }
    void setText(const std::string& t) override { m_pWidget->setText(Q(t)); }
    std::string text() const override { return S(m_pWidget->text()); }
};

class TextField final : public Control<ITextField, QLineEdit> {
public:
    TextField(QLineEdit* e, const std::string& name, bool secure) : Control(e, name)
    {
        if (secure)
            e->setEchoMode(QLineEdit::Password);
    }
    void setText(const std::string& t) override { m_pWidget->setText(Q(t)); }
    std::string text() const override { return S(m_pWidget->text()); }
    void setPlaceholder(const std::string& t) override { m_pWidget->setPlaceholderText(Q(t)); }
    std::string placeholder() const override { return S(m_pWidget->placeholderText()); }
    std::string displayedText() const override { return S(m_pWidget->displayText()); }
};

class PopUp final : public Control<IPopUp, QComboBox> {
public:
    PopUp(QComboBox* c, const std::string& name) : Control(c, name) {}
    void setItems(const std::vector<std::string>& items) override
    {
        m_pWidget->clear();
        for (const auto& i : items)
            m_pWidget->addItem(Q(i));
    }
    std::vector<std::string> items() const override
    {
        std::vector<std::string> out;
        for (int i = 0; i < m_pWidget->count(); ++i)
            out.push_back(S(m_pWidget->itemText(i)));
        return out;
    }
    void selectItem(int i) override
    {
        if (i >= 0 && i < m_pWidget->count())
            m_pWidget->setCurrentIndex(i);
    }
    int selectedIndex() const override { return m_pWidget->currentIndex(); }
};

// Escape asks the cancel button, which leaves closing to its controller.
class Dialog final : public QDialog {
public:
    using QDialog::QDialog;
    std::function<void()> onEscape;
    void reject() override
    {
        if (onEscape)
            onEscape();
    }
};

class Window final : public IWindow {
public:
    Window(const std::string& name, QWidget* parent, const IImageCatalog* images)
        : m_pDialog(new Dialog(parent)), m_pImages(images)
    {
        m_pDialog->setAccessibleName(Q(name));
        if (parent)
            m_pDialog->setWindowModality(Qt::WindowModal);
        m_pLayout = new QVBoxLayout(m_pDialog);
        m_pDialog->onEscape = [this] {
            if (m_pCancel)
                m_pCancel->click();
        };
    }
    ~Window() override { delete m_pDialog; }
    QWidget* dialog() const { return m_pDialog; }

    void setTitle(const std::string& t) override { m_pDialog->setWindowTitle(Q(t)); }
    std::string title() const override { return S(m_pDialog->windowTitle()); }
    IButton& addButton(const std::string& n) override { return Add<Button>(new QPushButton, n, m_pImages); }
    ILabel& addLabel(const std::string& n) override { return Add<Label>(new QLabel, n); }
    ITextField& addTextField(const std::string& n) override { return Add<TextField>(new QLineEdit, n, false); }
    ITextField& addSecureField(const std::string& n) override { return Add<TextField>(new QLineEdit, n, true); }
    IPopUp& addPopUp(const std::string& n) override { return Add<PopUp>(new QComboBox, n); }
    void setDefaultButton(IButton& b) override { static_cast<Button&>(b).widget()->setDefault(true); }
    void setCancelButton(IButton& b) override { m_pCancel = &b; }
    void show() override
    {
        m_pDialog->show();
        m_pDialog->activateWindow();
        QApplication::setActiveWindow(m_pDialog);
        QApplication::processEvents();
        if (!m_pDialog->focusWidget())
            for (auto& [w, c] : m_Controls)
                if (w->focusPolicy() & Qt::TabFocus && w->isEnabled() && !w->isHidden()) {
                    w->setFocus(Qt::TabFocusReason);
                    break;
                }
    }
    void sendKey(Key key) override
    {
        static const std::pair<Key, std::pair<int, Qt::KeyboardModifiers>> keys[] = {
            {Key::Tab, {Qt::Key_Tab, Qt::NoModifier}},       {Key::BackTab, {Qt::Key_Backtab, Qt::ShiftModifier}},
            {Key::Return, {Qt::Key_Return, Qt::NoModifier}}, {Key::Escape, {Qt::Key_Escape, Qt::NoModifier}},
            {Key::Space, {Qt::Key_Space, Qt::NoModifier}},
        };
        for (const auto& [k, q] : keys) {
            if (k != key)
                continue;
            QWidget* target = m_pDialog->focusWidget() ? m_pDialog->focusWidget() : m_pDialog;
            const QString text = key == Key::Space ? QStringLiteral(" ") : key == Key::Return ? QStringLiteral("\r") : QString();
            QKeyEvent press(QEvent::KeyPress, q.first, q.second, text);
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, q.first, q.second, text);
            QApplication::sendEvent(m_pDialog->focusWidget() ? m_pDialog->focusWidget() : m_pDialog, &release);
            QApplication::processEvents();
        }
    }
    IControl* focusedControl() override
    {
        QWidget* f = m_pDialog->focusWidget();
        for (auto& [w, c] : m_Controls)
            if (w == f)
                return c.get();
        return nullptr;
    }
    std::vector<IControl*> controls() override
    {
        std::vector<IControl*> out;
        for (auto& [w, c] : m_Controls)
            out.push_back(c.get());
        return out;
    }

private:
    template <class C, class W, class... A>
    C& Add(W* widget, const std::string& name, A... extra)
    {
        m_pLayout->addWidget(widget);
        auto control = std::make_unique<C>(widget, name, extra...);
        C& ref = *control;
        if (!m_Controls.empty())
            QWidget::setTabOrder(m_Controls.back().first, widget);
        m_Controls.emplace_back(widget, std::move(control));
        return ref;
    }

    Dialog* m_pDialog;
    QVBoxLayout* m_pLayout;
    const IImageCatalog* m_pImages;
    std::vector<std::pair<QWidget*, std::unique_ptr<IControl>>> m_Controls;
    IButton* m_pCancel = nullptr;
};

} // namespace

std::unique_ptr<IWindow> QtViewFactory::makeWindow(const std::string& accessibleName)
{
    return std::make_unique<Window>(accessibleName, nullptr, m_pImages);
}

std::unique_ptr<IWindow> QtViewFactory::makeSheet(IWindow& parent, const std::string& accessibleName)
{
    return std::make_unique<Window>(accessibleName, static_cast<Window&>(parent).dialog(), m_pImages);
}

QtRunLoopDriver::QtRunLoopDriver(RunLoop& loop) : m_Loop(loop)
{
    m_Timer.setSingleShot(true);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { Drain(); });
    m_Loop.setWakeHandler([this] { QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection); });
    Drain();
}

QtRunLoopDriver::~QtRunLoopDriver() { m_Loop.setWakeHandler({}); }

void QtRunLoopDriver::Drain()
{
    m_Loop.runPending();
    if (auto next = m_Loop.nextDeadline()) {
        double wait = std::max(0.0, *next - m_Loop.now());
        m_Timer.start(int(std::min(wait * 1000.0 + 0.5, 3600000.0)));
    } else {
        m_Timer.stop();
    }
}

} // namespace Client::View
