#pragma once
// The scene graph that draws the web views. Without a GPU, OpenGL is Mesa's software rasteriser: every frame of
// the window is composed through it, and its shaders are compiled by LLVM on the UI thread at the first start of
// each profile. The software scene graph draws the same pixels with plain raster code.

#include <QByteArray>
#include <QString>

// True when no back end was chosen by the user (QT_QUICK_BACKEND, QSG_RHI_BACKEND) and the machine has no DRM
// device in driFolder (normally /dev/dri), so OpenGL could only be software.
bool PreferSoftwareSceneGraph(const QString& driFolder, const QByteArray& quickBackend, const QByteArray& rhiBackend);

// Before the application object: selects the software scene graph where PreferSoftwareSceneGraph says so.
void ChooseSceneGraph();
