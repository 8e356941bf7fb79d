// What refusing a hostile update archive costs before its signature is checked: writes an archive
// behind a SIGNATURE that no key made, then times the real unpacking's refusal of it and reports
// the process's peak memory.
//
//     dictane-update-benchmark write ZIP [FILES]     an archive of FILES empty files (2,000,000 if
//                                                   not given)
//     dictane-update-benchmark names ZIP [ENTRIES [LENGTH]]
//                                                   an archive of ENTRIES entries (1,900 if not
//                                                   given) of the install folder, each under a
//                                                   name "Dictane/./././…" of LENGTH bytes (the
//                                                   longest a zip name can be, 65,534, if not
//                                                   given)
//     dictane-update-benchmark refuse ZIP            unpacks ZIP into a fresh folder with the real
//                                                   check; prints the outcome, the time and the
//                                                   peak memory
//
// Two steps, so that the writing's memory does not count; `refuse` can run under /usr/bin/time -v.

#include "Services/Update/UpdateArchive.h"
#include "Services/Update/UpdateError.h"
#include "Services/Update/UpdateSignature.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

int usage()
{
    std::fputs("usage: dictane-update-benchmark write ZIP [FILES]\n"
               "       dictane-update-benchmark names ZIP [ENTRIES [LENGTH]]\n"
               "       dictane-update-benchmark refuse ZIP\n",
        stderr);
    return 2;
}

void appendLittleEndian(QByteArray &bytes, quint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

/// A zip of empty stored entries, written byte by byte: the library's writer takes hours for
/// millions of entries, and writes no archive as odd as an attacker's. Counts beyond 65,535 go
/// into zip64 end records, as every writer puts them.
class RawZip {
public:
    explicit RawZip(const QString &zipPath)
        : m_zip(zipPath)
    {
        if (!m_zip.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw UserFacingError(QStringLiteral("cannot write %1").arg(zipPath));
    }

    /// The local header of an entry; returns its offset for the directory's records.
    quint64 addLocal(const QByteArray &name)
    {
        QByteArray local("PK\x03\x04", 4);
        appendLittleEndian(local, 20, 2); // version needed
        appendLittleEndian(local, 0, 2); // flags
        appendLittleEndian(local, 0, 2); // stored
        appendLittleEndian(local, 0, 2); // time
        appendLittleEndian(local, 0x21, 2); // 1 January 1980
        appendLittleEndian(local, 0, 4); // CRC-32 of nothing
        appendLittleEndian(local, 0, 4); // compressed size
        appendLittleEndian(local, 0, 4); // size
        appendLittleEndian(local, quint64(name.size()), 2);
        appendLittleEndian(local, 0, 2); // extra field
        local += name;
        m_zip.write(local);
        const quint64 offset = m_offset;
        m_offset += quint64(local.size());
        return offset;
    }

    /// A central directory record of the entry whose local header is at `offset`.
    void addCentral(const QByteArray &name, bool folder, quint64 offset)
    {
        m_central += QByteArray("PK\x01\x02", 4);
        appendLittleEndian(m_central, (3 << 8) | 20, 2); // made on Unix
        appendLittleEndian(m_central, 20, 2);
        appendLittleEndian(m_central, 0, 2);
        appendLittleEndian(m_central, 0, 2);
        appendLittleEndian(m_central, 0, 2);
        appendLittleEndian(m_central, 0x21, 2);
        appendLittleEndian(m_central, 0, 4);
        appendLittleEndian(m_central, 0, 4);
        appendLittleEndian(m_central, 0, 4);
        appendLittleEndian(m_central, quint64(name.size()), 2);
        appendLittleEndian(m_central, 0, 2); // extra field
        appendLittleEndian(m_central, 0, 2); // comment
        appendLittleEndian(m_central, 0, 2); // disk
        appendLittleEndian(m_central, 0, 2); // internal attributes
        appendLittleEndian(m_central, quint64(folder ? 040755 : 0100644) << 16, 4);
        appendLittleEndian(m_central, offset, 4);
        m_central += name;
        ++m_count;
    }

    void addEntry(const QByteArray &name, bool folder) { addCentral(name, folder, addLocal(name)); }

    /// Writes the directory and the end records.
    void finish()
    {
        const quint64 centralOffset = m_offset;
        m_zip.write(m_central);
        QByteArray end;
        if (m_count > 0xffff) {
            end += QByteArray("PK\x06\x06", 4);
            appendLittleEndian(end, 44, 8); // the rest of this record
            appendLittleEndian(end, 45, 2);
            appendLittleEndian(end, 45, 2);
            appendLittleEndian(end, 0, 4);
            appendLittleEndian(end, 0, 4);
            appendLittleEndian(end, m_count, 8);
            appendLittleEndian(end, m_count, 8);
            appendLittleEndian(end, quint64(m_central.size()), 8);
            appendLittleEndian(end, centralOffset, 8);
            end += QByteArray("PK\x06\x07", 4);
            appendLittleEndian(end, 0, 4);
            appendLittleEndian(end, centralOffset + quint64(m_central.size()), 8);
            appendLittleEndian(end, 1, 4);
        }
        end += QByteArray("PK\x05\x06", 4);
        appendLittleEndian(end, 0, 2);
        appendLittleEndian(end, 0, 2);
        appendLittleEndian(end, std::min<quint64>(m_count, 0xffff), 2);
        appendLittleEndian(end, std::min<quint64>(m_count, 0xffff), 2);
        appendLittleEndian(end, quint64(m_central.size()), 4);
        appendLittleEndian(end, centralOffset, 4);
        appendLittleEndian(end, 0, 2);
        m_zip.write(end);
        if (!m_zip.flush())
            throw UserFacingError(QStringLiteral("cannot write %1").arg(m_zip.fileName()));
    }

private:
    QFile m_zip;
    QByteArray m_central;
    quint64 m_offset = 0;
    quint64 m_count = 0;
};

/// An archive of `files` empty files under Dictane/x/ behind an empty SIGNATURE.
void writeFiles(const QString &zipPath, quint64 files)
{
    RawZip zip(zipPath);
    zip.addEntry("Dictane/", true);
    zip.addEntry("Dictane/SIGNATURE", false);
    zip.addEntry("Dictane/x/", true);
    for (quint64 i = 0; i < files; ++i)
        zip.addEntry("Dictane/x/" + QByteArray::number(i).rightJustified(7, '0'), false);
    zip.finish();
}

/// An archive of `entries` entries of the install folder, each named "Dictane/" in the directory
/// and "Dictane/./././…" of about `length` bytes in its local header, whose name the zip reader
/// takes.
void writeLongNames(const QString &zipPath, quint64 entries, quint64 length)
{
    const QByteArray name
        = "Dictane/" + QByteArray("./").repeated(qsizetype(std::min<quint64>(length, 65'534) - 8) / 2);
    RawZip zip(zipPath);
    for (quint64 i = 0; i < entries; ++i)
        zip.addCentral("Dictane/", true, zip.addLocal(name));
    zip.finish();
}

void refuse(const QString &zipPath)
{
    QTemporaryDir destination;
    const QByteArray key = UpdateSignature::generateKeyPair().publicKey;
    const auto start = std::chrono::steady_clock::now();
    QString outcome = QStringLiteral("unpacked");
    try {
        UpdateArchive::extract(zipPath, destination.path(), key);
    } catch (const UpdateError &error) {
        outcome = QStringLiteral("refused: %1").arg(error.detail());
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%s\n%.2f s, peak memory %.1f MiB\n", qUtf8Printable(outcome), took.count(),
        double(usage.ru_maxrss) / 1024.0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const QString command = QString::fromLocal8Bit(argv[1]);
    const QString zipPath = QString::fromLocal8Bit(argv[2]);
    try {
        if (command == QLatin1String("write") && argc <= 4) {
            writeFiles(zipPath, argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 2'000'000);
        } else if (command == QLatin1String("names") && argc <= 5) {
            writeLongNames(zipPath, argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 1'900,
                argc == 5 ? std::max<quint64>(std::strtoull(argv[4], nullptr, 10), 10) : 65'534);
        } else if (command == QLatin1String("refuse") && argc == 3) {
            refuse(zipPath);
        } else {
            return usage();
        }
    } catch (const UserFacingError &error) {
        std::fprintf(stderr, "dictane-update-benchmark: %s\n", error.what());
        return 1;
    }
    return 0;
}
