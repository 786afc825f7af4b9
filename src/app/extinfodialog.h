#pragma once
// The extra-information editor ("Дополнительная информация") of the ExtInfo cell.

#include <QDialog>
#include <QPlainTextEdit>

class QGroupBox;
class QPushButton;

namespace kvelto {

class BaseTableModel;

// Plain-text editor whose typed or pasted text never makes a line longer
// than LineLimit characters (the width of a label line).
class LabelLinesEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int LineLimit = 48;
    explicit LabelLinesEdit(QWidget *parent = nullptr);
    // Inserts text at the cursor (replacing the selection), cutting what
    // does not fit into its line.
    void insertLimited(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
};

class ExtInfoDialog : public QDialog {
    Q_OBJECT
public:
    ExtInfoDialog(BaseTableModel *model, int sourceRow, QWidget *parent = nullptr);

    LabelLinesEdit *editor() const { return m_edit; }
    QGroupBox *frame() const { return m_frame; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }

    // The editor's lines (a trailing empty line does not count) and their
    // text joined by CR LF.
    QStringList lines() const;
    QString joinedText() const;

    // "Ok": stores the joined text into ExtInfo of the row, posts, closes.
    void accept() override;

private:
    void updateCaption();

    BaseTableModel *m_model;
    int m_row;
    LabelLinesEdit *m_edit;
    QGroupBox *m_frame;
    QPushButton *m_ok;
    QPushButton *m_cancel;
};

} // namespace kvelto
