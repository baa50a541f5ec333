#pragma once
// Writing an output file the one safe way: a temporary file is created new
// beside the output (never through a link, never into a file that is already
// there), every write is checked, the file is flushed to the disk, and only
// then is it renamed to its name, without replacing anything unless asked.
// With replace, only a regular file of the user's own is replaced. Temporary
// files are removed when SIGINT, SIGTERM or SIGHUP ends the program.
//
// Names are bytes, handed to the system unchanged.

#include <QByteArray>
#include <QIODevice>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Whether path may be written: "" when it may (a new name in a folder that
// exists, or with replace a regular file of the user's own), else why not
// ("already exists", "is a symbolic link", "is not a regular file", "no such
// folder", "permission denied", "file name too long", ...). Never opens the
// target, so a FIFO there does not block it.
std::string CheckOutputTarget(const std::string& path, bool replace);

// One output file. Open() creates the temporary file; Write() (or writing
// to fd() or to TempName(), e.g. by a library that opens files by name)
// fills it; Commit() puts it in place. Destroying it uncommitted removes the
// temporary file.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks the target (CheckOutputTarget) and creates the temporary file
    // beside it. False with Error() set when it cannot.
    bool Open(const std::string& path, bool replace);

    // For a file read while it grows (a capture): created new at its own
    // name (never through a link, never over anything there), so a reader
    // sees it from the start; every write checked; Commit() flushes it to
    // the disk. Removed again when it fails or is discarded, and when a
    // signal ends the program before Commit().
    bool OpenInPlace(const std::string& path);

    // Writes all of data; false (Error() set) on any failure, e.g. a full disk.
    bool Write(const void* data, std::size_t size);
    bool Write(const QByteArray& bytes) { return Write(bytes.constData(), std::size_t(bytes.size())); }

    // Flushes the file to the disk and closes it: false when a write is
    // found to have failed. Commit() does it when not done before.
    bool Finish();

    // Puts the file at its name (replacing only as Open() was told, and only
    // a regular file of the user's own) and flushes the folder. False (with
    // Error()) when it cannot; the temporary file is then removed.
    bool Commit();

    // Removes what was written (the temporary file; after Commit(), the
    // output itself). Used to take back a group's files.
    void Discard();

    // A name by which a library may open the temporary file for writing
    // (it is the same file as fd()). Empty before Open().
    std::string TempName() const;

    int fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }
    // The system's error number behind Error() (for a caller that words the
    // reason its own way); 0 when the reason is the unit's own (a link, a
    // device, another user's file).
    int ErrorNumber() const { return errno_; }
    bool IsOpen() const { return fd_ >= 0; }
    bool Committed() const { return committed_; }

    // Sets the error (e.g. when a library writing by name fails); returns false.
    bool Fail(const std::string& why);

private:
    friend class OutputGroup;
    bool CommitKeepingOld();  // Commit(), keeping a replaced file until Settle()
    void Settle();            // removes the file replaced
    bool SyncFolder();
    bool FailErrno(int err);
    bool StillOurs() const;   // the output's name holds the file written here

    std::string path_;     // the output's name
    std::string dir_;      // its folder
    std::string base_;     // its name in the folder
    std::string temp_;     // the temporary file's name in the folder
    std::string error_;
    int errno_ = 0;
    int dirFd_ = -1;
    int fd_ = -1;
    int slot_ = -1;        // in the signal handler's list
    bool replace_ = false;
    bool inPlace_ = false;  // written at its name: no rename
    bool finished_ = false;
    bool committed_ = false;
    bool oldKept_ = false;          // the file replaced waits at the temporary name
    bool replacedForGood_ = false;  // replaced where no swap was possible: no way back
    unsigned long long dev_ = 0, ino_ = 0;  // the file written
};

// Files put in place together: all of them or none. Every name is checked
// before anything is written; when one cannot be committed, those already
// put in place are removed again.
class OutputGroup {
public:
    // Checks every name first: "" when all may be written, else
    // "NAME: reason" for the first that may not. Also refuses a name given twice.
    std::string Check(const std::vector<std::string>& paths, bool replace) const;

    // Adds and opens one file; null with *error set when it cannot be created
    // (and *errorNumber as OutputFile::ErrorNumber() gives it).
    OutputFile* Add(const std::string& path, bool replace, std::string* error, int* errorNumber = nullptr);

    // Commits every file; on a failure removes those already committed
    // (and the others' temporary files). False with *error = "NAME: reason".
    bool Commit(std::string* error);

    void Discard();
    std::size_t Size() const { return files_.size(); }
    OutputFile& At(std::size_t i) { return *files_[i]; }

private:
    std::vector<std::unique_ptr<OutputFile>> files_;
};

// The whole file at once. False with *error = reason (without the name).
bool WriteWholeFile(const std::string& path, const QByteArray& bytes, bool replace, std::string* error);

// An OutputFile as a QIODevice (for QPdfWriter, QTextStream, ...): writing
// appends to the temporary file; a failed write makes the device's writes
// fail and leaves the reason in errorString(). Open with WriteOnly after the
// OutputFile is open; Commit the OutputFile when done.
class OutputFileDevice : public QIODevice {
public:
    explicit OutputFileDevice(OutputFile& file, QObject* parent = nullptr);
    bool isSequential() const override { return true; }
    bool Failed() const { return failed_; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    OutputFile& file_;
    bool failed_ = false;
};
