#pragma once

#include <QLineEdit>

/// The box that shows the directory a run encodes: for reading, selecting and copying, never for
/// typing. When the path is too long to show whole, its tooltip holds all of it.
class PathBox : public QLineEdit
{
    Q_OBJECT
public:
    /// `tip` is the tooltip while the whole path is in view.
    explicit PathBox(const QString &tip, QWidget *parent = nullptr);

    /// Whether the path is wider than the box.
    bool isCut() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateTip();

    QString m_tip;
};
