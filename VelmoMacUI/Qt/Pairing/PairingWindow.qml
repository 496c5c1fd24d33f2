import QtQuick
import QtQuick.Window
import Velmo.UI

// The pairing window: as wide as its view and as tall as the view's content, with a title bar
// and a close button only.
Window {
    id: window

    required property PairingFace face

    title: Texts.text("pairing.windowTitle")
    width: view.width
    height: view.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    flags: Qt.Window | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    color: Theme.window

    PairingView {
        id: view
        face: window.face
    }
}
