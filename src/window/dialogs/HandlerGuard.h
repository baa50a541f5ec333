#pragma once
// A failure that no handler catches ends that handler and is shown in the
// default error box (captioned with the application title); the program
// goes on.

#include "Dialogs.h"

#include <QString>

#include <exception>
#include <utility>

template <typename F>
bool Guarded(Dialogs& dialogs, F&& handler)
{
    try {
        std::forward<F>(handler)();
        return true;
    } catch (const std::exception& e) {
        dialogs.ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        dialogs.ShowError(QStringLiteral("Unknown error"));
    }
    return false;
}
