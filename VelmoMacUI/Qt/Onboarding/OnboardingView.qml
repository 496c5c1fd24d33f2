import QtQuick
import QtQuick.Layouts
import Velmo.UI

// The onboarding window's content: the header with the step dots, the current step's page, and
// the footer whose default button Return presses.
FocusScope {
    id: view

    required property OnboardingFace face

    width: 600
    height: 620
    focus: true
    Keys.onReturnPressed: footer.pressDefault()
    Keys.onEnterPressed: footer.pressDefault()

    Rectangle {
        anchors.fill: parent
        color: Theme.window
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            BrandMark { size: 36 }
            Text {
                objectName: "productName"
                text: Texts.appName
                textFormat: Text.PlainText
                font: Theme.font(17, 900)
                color: Theme.primary
            }
            Item { Layout.fillWidth: true }
            OnboardingStepDots {
                objectName: "stepDots"
                step: view.face.step
                count: view.face.stepLabels.length
                label: view.face.stepLabel
            }
        }
        Divider { Layout.topMargin: 14 }
        Loader {
            objectName: "page"
            Layout.topMargin: 20
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.alignment: Qt.AlignTop | Qt.AlignLeft
            sourceComponent: [welcome, agents, pair, test, done][view.face.step] ?? welcome
        }
        Divider {}
        OnboardingFooter {
            id: footer
            objectName: "footer"
            Layout.topMargin: 12
            Layout.fillWidth: true
            face: view.face
        }
    }

    Component {
        id: welcome
        OnboardingWelcomePage { face: view.face }
    }
    Component {
        id: done
        OnboardingDonePage { face: view.face }
    }
    Component {
        id: pair
        OnboardingPairPage { face: view.face }
    }
    Component {
        id: test
        OnboardingTestPage { face: view.face }
    }
    Component {
        id: agents
        OnboardingAgentsPage {
            face: view.face
            sheetParent: view
        }
    }
}
