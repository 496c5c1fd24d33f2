import QtQuick
import QtQuick.Window
import Velmo.UI

// The onboarding window: fixed in size, with a title bar and a close button only.
Window {
    id: window

    required property OnboardingFace face

    title: Texts.text("onboarding.title")
    width: 600
    height: 620
    minimumWidth: 600
    maximumWidth: 600
    minimumHeight: 620
    maximumHeight: 620
    flags: Qt.Window | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    color: Theme.window

    OnboardingView {
        anchors.fill: parent
        face: window.face
    }
}
