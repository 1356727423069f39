#pragma once
// A window's description (Client/view/Layouts.h) made into Qt layouts: each named control, when it is
// added, goes to its place, takes its look and size, and a form row's label follows its field.

#include <QBoxLayout>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Client/view/Layouts.h"

class QFormLayout;
class QGridLayout;
class QLabel;
class QWidget;

namespace Client::View::qt {

// The interface's text of a key of the main string table (the key itself until texts are given).
QString UiText(const std::string& key);
void SetUiTexts(std::function<std::string(const std::string&)> texts);

class Arrangement {
public:
    Arrangement(const Layout::WindowLayout& description, QWidget* owner, QBoxLayout* top);
    // Puts the control's widget in its place with its look; false when the description names none.
    bool place(const std::string& name, QWidget* widget);
    // Where the window's panels go, or null.
    QBoxLayout* panelsPlace() const { return m_pPanels; }
    // Where the controls that the description leaves out go.
    QBoxLayout* rest() const { return m_pRest; }
    // Above everything the window holds (its toolbar).
    void top(QWidget* widget);
    const Layout::WindowLayout& description() const { return m_Description; }

private:
    struct Box {
        QBoxLayout* layout;
        std::vector<int> orders; // the order of each item in the layout now
    };
    struct Place {
        const Layout::Node* node;
        QBoxLayout* box = nullptr; // or a grid cell:
        QGridLayout* grid = nullptr;
        int row = 0, column = 0;
        int order = 0;
        int formRow = -1; // the label's row, when in a form
        QFormLayout* form = nullptr;
    };
    struct FormRow {
        QPointer<QLabel> label;
        std::string labelControl; // the control that is the label, if any
        std::vector<QPointer<QWidget>> fields;
    };
    void Build(const Layout::Node& node, QBoxLayout* into, int order, QFormLayout* form, int formRow);
    void Insert(QBoxLayout* box, int order, QWidget* widget, int stretch);
    void InsertLayout(QBoxLayout* box, int order, QLayout* layout, int stretch);
    int IndexFor(QBoxLayout* box, int order);
    void Look(const Layout::Node& node, QWidget* widget);
    void FollowRow(int row, QWidget* field);
    void ShowRow(int row);

    const Layout::WindowLayout& m_Description;
    QWidget* m_pOwner;
    std::map<std::string, Place> m_Places;
    std::map<QBoxLayout*, std::vector<int>> m_Orders;
    std::vector<FormRow> m_Rows;
    QBoxLayout* m_pTop;
    QBoxLayout* m_pPanels = nullptr;
    QBoxLayout* m_pRest = nullptr;
};

} // namespace Client::View::qt
