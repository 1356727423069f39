#pragma once
// The view factory of a conformance case's backend: "qt" (offscreen) or the headless one.

#include <memory>
#include <string>

#include "Client/view/headless/HeadlessViews.h"
#include "Client/view/qt/QtViews.h"

namespace ClientTest {

inline std::unique_ptr<Client::View::IViewFactory> MakeBackend(const std::string& name)
{
    if (name == "qt")
        return std::make_unique<Client::View::QtViewFactory>();
    return std::make_unique<Client::View::HeadlessViewFactory>();
}

} // namespace ClientTest
