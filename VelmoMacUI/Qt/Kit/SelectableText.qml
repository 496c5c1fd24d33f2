import QtQuick
import Velmo.UI

// Plain text the user can select and copy, wrapping at its width, in the body font and the
// primary colour unless told otherwise (TextEdit's own default is the application's font).
TextEdit {
    textFormat: TextEdit.PlainText
    font: Theme.body
    color: Theme.primary
    wrapMode: TextEdit.Wrap
    readOnly: true
    selectByMouse: true
    selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.35)
    selectedTextColor: Theme.primary
}
