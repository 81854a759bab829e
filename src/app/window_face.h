// The window's side of choosing the face: only the window program links it,
// so that mirant-nox needs no Qt GUI library.
#pragma once

namespace mirant::app {

// Whether a QGuiApplication can be made here. A plugin that cannot reach its
// display aborts the process, so a child tries it; its complaints go nowhere.
// A display that does not answer within a few seconds counts as none.
bool PlatformPluginLoads();

}  // namespace mirant::app
