// Templates and control ids of the connection sheet, for presenters and
// tests that act as its user.
#pragma once

namespace connsheet {

constexpr int IDD_CONNECTION_LIST = 12701;
constexpr int IDD_CONNECTION_EDIT = 12702;

// The list page.
constexpr int IDC_CONNECTIONS = 12703;
constexpr int IDC_NEW = 12704;
constexpr int IDC_EDIT = 12705;
constexpr int IDC_DELETE = 12706;

// The edit dialog, one edit a value.
constexpr int IDC_NAME = 12710;
constexpr int IDC_DEVICE = 12711;
constexpr int IDC_BAUD_RATE = 12712;
constexpr int IDC_DATA_BITS = 12713;
constexpr int IDC_PARITY = 12714;
constexpr int IDC_STOP_BITS = 12715;
constexpr int IDC_FLOW_CONTROL = 12716;

}  // namespace connsheet
