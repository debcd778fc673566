#include "app/pdf_join.h"

#include <QFile>

// qpdf's C interface: its C++ headers do not build with every compiler the checks use.
#include <qpdf/qpdf-c.h>

#include <memory>
#include <vector>

namespace {

struct QpdfFree {
    void operator()(_qpdf_data* data) const { qpdf_cleanup(&data); }
};
using Qpdf = std::unique_ptr<_qpdf_data, QpdfFree>;

Qpdf NewQpdf()
{
    Qpdf data(qpdf_init());
    qpdf_silence_errors(data.get()); // reported by the caller, never on the helper's output
    qpdf_set_suppress_warnings(data.get(), QPDF_TRUE);
    return data;
}

// The error qpdf holds, if any, and clears it.
bool Failed(const Qpdf& data, QString* error)
{
    if (!qpdf_has_error(data.get()))
        return false;
    const qpdf_error e = qpdf_get_error(data.get());
    if (error)
        *error = QString::fromLocal8Bit(qpdf_get_error_full_text(data.get(), e));
    return true;
}

// Appends every page of part to joined; the first part's document information becomes the output's.
bool AddPages(const Qpdf& joined, const Qpdf& part, bool first, QString* error)
{
    const int count = qpdf_get_num_pages(part.get());
    if (count < 0 || Failed(part, error))
        return false;
    for (int i = 0; i < count; ++i) {
        qpdf_add_page(joined.get(), part.get(), qpdf_get_page_n(part.get(), static_cast<size_t>(i)), QPDF_FALSE);
        if (Failed(joined, error) || Failed(part, error))
            return false;
    }
    if (first) {
        const qpdf_oh info = qpdf_oh_get_key(part.get(), qpdf_get_trailer(part.get()), "/Info");
        if (qpdf_oh_is_indirect(part.get(), info)) {
            const qpdf_oh copied = qpdf_oh_copy_foreign_object(joined.get(), part.get(), info);
            qpdf_oh_replace_key(joined.get(), qpdf_get_trailer(joined.get()), "/Info", copied);
        }
    }
    return !Failed(joined, error) && !Failed(part, error);
}

} // namespace

bool JoinPdfFiles(const QStringList& parts, const QString& output, QString* error)
{
    Qpdf joined = NewQpdf();
    qpdf_empty_pdf(joined.get());
    if (Failed(joined, error))
        return false;
    // The parts stay open until the output is written: their pages' contents are copied only then.
    std::vector<Qpdf> read;
    for (const QString& file : parts) {
        Qpdf part = NewQpdf();
        qpdf_read(part.get(), QFile::encodeName(file).constData(), "");
        if (Failed(part, error) || !AddPages(joined, part, read.empty(), error))
            return false;
        read.push_back(std::move(part));
    }
    qpdf_init_write(joined.get(), QFile::encodeName(output).constData());
    qpdf_set_object_stream_mode(joined.get(), qpdf_o_generate);
    qpdf_write(joined.get());
    return !Failed(joined, error);
}
