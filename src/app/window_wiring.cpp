/*
 * Attaches the window to the form's state, then routes each button signal and the tray close entry
 * to the matching MainForm handler. The lambdas capture the form by reference, so the form must
 * outlive these connections.
 */
#include "app/window_wiring.h"

namespace mirant::app {

void ConnectWindow(console::TMirantMain& window, MainForm& form) {
    using console::TMirantMain;
    window.Attach(form.State());
    QObject::connect(&window, &TMirantMain::startClicked, [&form] { form.StartBtnClick(); });
    QObject::connect(&window, &TMirantMain::stopClicked, [&form] { form.StopBtnClick(); });
    QObject::connect(&window, &TMirantMain::optrekClicked, [&form] { form.OptrekBtnClick(); });
    QObject::connect(&window, &TMirantMain::closeClicked, [&form] { form.CloseBtnClick(); });
    QObject::connect(&window, &TMirantMain::clearClicked, [&form] { form.ClearBtnClick(); });
    QObject::connect(&window, &TMirantMain::ipNotiClicked, [&form] { form.IpNotiBtnClick(); });
    QObject::connect(&window, &TMirantMain::trayCloseClicked, [&form] { form.TrayCloseClick(); });
}

}  // namespace mirant::app
