import QtQuick
import QtQuick.Layouts
import Brelo

// The "+" tab's sheet: create a new list, or join one with a code. Each option closes the
// sheet, then asks for its dialog.
BottomSheet {
    id: sheet

    signal createRequested()
    signal joinRequested()

    objectName: "addListSheet"

    ColumnLayout {
        width: parent.width
        spacing: 0
        SheetActionRow {
            objectName: "createListOption"
            Layout.fillWidth: true
            text: "Create New List"
            accent: BreloColors.primary
            iconName: "add"
            onClicked: {
                sheet.close()
                sheet.createRequested()
            }
        }
        SheetActionRow {
            objectName: "joinListOption"
            Layout.fillWidth: true
            text: "Join List with Code"
            accent: BreloColors.success
            iconName: "group_add"
            onClicked: {
                sheet.close()
                sheet.joinRequested()
            }
        }
    }
}
