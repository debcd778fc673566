// quillora-pdf: makes the PDF of one print layout for the program (see app/pdf_helper.h).

#include "app/pdf_job.h"
#include "platform/scene_graph.h"
#include "platform/web_host.h"

#include <QApplication>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    // The helper lives only for the program that started it.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        return 1;
    RegisterAppAssetsScheme(); // before the application object, as the web engine requires
    ChooseSceneGraph();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qtApp(argc, argv);
    const auto options = ParsePdfJobArguments(QApplication::arguments().mid(1));
    if (!options) {
        std::fputs("usage: quillora-pdf --layout FILE --output FILE --assets FOLDER [--web-assets FOLDER]"
                   " [--load-timeout MS] [--view WxH] [--landscape] [--sheet WxH] [--margins L,T,R,B] [--typeset] "
                   "[--part-bytes N] [--parallel N]\n",
                   stderr);
        return 2;
    }
    return RunPdfJob(*options);
}
