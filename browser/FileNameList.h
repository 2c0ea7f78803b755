// An indexed list of full file names with a current position: the main window
// fills one for a slide show and hands it to a viewer, which owns it from then
// on and steps through it.
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace lumi::browser {

// An index outside 0..Count-1; the list is left unchanged.
class EListError : public std::out_of_range {
public:
    explicit EListError(int index);
};

class TFileNameList {
public:
    TFileNameList() = default;
    virtual ~TFileNameList() = default;
    TFileNameList(const TFileNameList&) = delete;
    TFileNameList& operator=(const TFileNameList&) = delete;

    virtual QString GetName(int index) const = 0; // full path of an entry
    virtual void SetName(int index, const QString& s) = 0;
    virtual int Add(const QString& s) = 0; // returns the new entry's index
    virtual void Delete(int index) = 0;

    int Count() const { return FCount; }
    // The entry the holder shows; written by the holder, never moved by the list.
    int CurrentIndex() const { return FCurrentIndex; }
    void SetCurrentIndex(int index) { FCurrentIndex = index; }

protected:
    int FCount = 0;
    int FCurrentIndex = 0;
};

// One folder and the names of files in it, stored exactly as given.
class TSimpleFileNameList : public TFileNameList {
public:
    // A non-empty folder gets one trailing "/" unless it has one.
    explicit TSimpleFileNameList(const QString& folder);

    QString GetName(int index) const override; // Folder() + the entry, no separator added
    void SetName(int index, const QString& s) override;
    int Add(const QString& s) override;
    void Delete(int index) override;

    const QString& Folder() const { return FFolder; }
    const QStringList& Names() const { return FNames; }

private:
    void Check(int index) const;

    QString FFolder;
    QStringList FNames;
};

} // namespace lumi::browser
