/*
 * Names HL7 fields and their components from constant tables that nothing changes between calls.
 * hl7FieldName and hl7FieldDataType look up a segment id and a 1-based field number in `segments`.
 * hl7ComponentName then follows that field's type string into `types` to name a 1-based component.
 * An id, field, type or component missing from the tables gives an empty string rather than an
 * error, so any position of any message can be asked about. Field tables are listed in field order
 * and component arrays in component order, so a number is simply an index plus one.
 */
#include "models/hl7_fields.h"

#include <array>
#include <cstring>
#include <span>

namespace {

// One field of a segment: its v2.5 name and, where the dictionary names its components, its
// data type.
struct FieldEntry
{
    // Every entry in the tables below gives a name, so this is never null.
    const char *name;
    // Null when no component names are kept for the field; hl7FieldDataType and hl7ComponentName
    // then return an empty string.
    const char *type = nullptr;
};

// clang-format off
const FieldEntry mshFields[] = {
    {"Field Separator"}, {"Encoding Characters"}, {"Sending Application", "HD"},
    {"Sending Facility", "HD"}, {"Receiving Application", "HD"}, {"Receiving Facility", "HD"},
    {"Date/Time of Message", "TS"}, {"Security"}, {"Message Type", "MSG"},
    {"Message Control ID"}, {"Processing ID", "PT"}, {"Version ID", "VID"},
    {"Sequence Number"}, {"Continuation Pointer"}, {"Accept Acknowledgment Type"},
    {"Application Acknowledgment Type"}, {"Country Code"}, {"Character Set"},
    {"Principal Language of Message", "CE"}, {"Alternate Character Set Handling Scheme"},
    {"Message Profile Identifier", "EI"},
};

// Position n - 1 holds field n: EVN-2 Recorded Date/Time is at index 1. EVN has seven entries, so
// a lookup of EVN-8 finds nothing.
const FieldEntry evnFields[] = {
    {"Event Type Code"}, {"Recorded Date/Time", "TS"}, {"Date/Time Planned Event", "TS"},
    {"Event Reason Code"}, {"Operator ID", "XCN"}, {"Event Occurred", "TS"},
    {"Event Facility", "HD"},
};

// PID-5 Patient Name is typed XPN, so hl7ComponentName("PID", 5, 1) gives Family Name and ("PID",
// 5, 2) gives Given Name. The table holds 39 entries, ending at PID-39 Tribal Citizenship.
const FieldEntry pidFields[] = {
    {"Set ID - PID"}, {"Patient ID", "CX"}, {"Patient Identifier List", "CX"},
    {"Alternate Patient ID - PID", "CX"}, {"Patient Name", "XPN"},
    {"Mother's Maiden Name", "XPN"}, {"Date/Time of Birth", "TS"}, {"Administrative Sex"},
    {"Patient Alias", "XPN"}, {"Race", "CE"}, {"Patient Address", "XAD"}, {"County Code"},
    {"Phone Number - Home", "XTN"}, {"Phone Number - Business", "XTN"},
    {"Primary Language", "CE"}, {"Marital Status", "CE"}, {"Religion", "CE"},
    {"Patient Account Number", "CX"}, {"SSN Number - Patient"},
    {"Driver's License Number - Patient"}, {"Mother's Identifier", "CX"},
    {"Ethnic Group", "CE"}, {"Birth Place"}, {"Multiple Birth Indicator"}, {"Birth Order"},
    {"Citizenship", "CE"}, {"Veterans Military Status", "CE"}, {"Nationality", "CE"},
    {"Patient Death Date and Time", "TS"}, {"Patient Death Indicator"},
    {"Identity Unknown Indicator"}, {"Identity Reliability Code"},
    {"Last Update Date/Time", "TS"}, {"Last Update Facility", "HD"}, {"Species Code", "CE"},
    {"Breed Code", "CE"}, {"Strain"}, {"Production Class Code", "CE"},
    {"Tribal Citizenship", "CWE"},
};

// PD1-3 is typed XON, so its component 1 is named Organization Name; PD1-1 and PD1-2 carry no type
// and so no component names.
const FieldEntry pd1Fields[] = {
    {"Living Dependency"}, {"Living Arrangement"}, {"Patient Primary Facility", "XON"},
    {"Patient Primary Care Provider Name & ID No.", "XCN"}, {"Student Indicator"},
    {"Handicap"}, {"Living Will Code"}, {"Organ Donor Code"}, {"Separate Bill"},
    {"Duplicate Patient", "CX"}, {"Publicity Code", "CE"}, {"Protection Indicator"},
    {"Protection Indicator Effective Date"}, {"Place of Worship", "XON"},
    {"Advance Directive Code", "CE"}, {"Immunization Registry Status"},
    {"Immunization Registry Status Effective Date"}, {"Publicity Code Effective Date"},
    {"Military Branch"}, {"Military Rank/Grade"}, {"Military Status"},
};

// NK1-4 Address is typed XAD, so component 3 of it is named City.
const FieldEntry nk1Fields[] = {
    {"Set ID - NK1"}, {"Name", "XPN"}, {"Relationship", "CE"}, {"Address", "XAD"},
    {"Phone Number", "XTN"}, {"Business Phone Number", "XTN"}, {"Contact Role", "CE"},
    {"Start Date"}, {"End Date"}, {"Next of Kin / Associated Parties Job Title"},
    {"Next of Kin / Associated Parties Job Code/Class"},
    {"Next of Kin / Associated Parties Employee Number", "CX"},
    {"Organization Name - NK1", "XON"}, {"Marital Status", "CE"}, {"Administrative Sex"},
    {"Date/Time of Birth", "TS"}, {"Living Dependency"}, {"Ambulatory Status"},
    {"Citizenship", "CE"}, {"Primary Language", "CE"}, {"Living Arrangement"},
    {"Publicity Code", "CE"}, {"Protection Indicator"}, {"Student Indicator"},
    {"Religion", "CE"}, {"Mother's Maiden Name", "XPN"}, {"Nationality", "CE"},
    {"Ethnic Group", "CE"}, {"Contact Reason", "CE"}, {"Contact Person's Name", "XPN"},
    {"Contact Person's Telephone Number", "XTN"}, {"Contact Person's Address", "XAD"},
    {"Next of Kin/Associated Party's Identifiers", "CX"}, {"Job Status"}, {"Race", "CE"},
    {"Handicap"}, {"Contact Person Social Security Number"}, {"Next of Kin Birth Place"},
    {"VIP Indicator"},
};

// PV1-3 Assigned Patient Location is PL, giving Point of Care, Room and Bed for components 1 to 3;
// PV1-7 Attending Doctor is XCN, whose component 2 is Family Name.
const FieldEntry pv1Fields[] = {
    {"Set ID - PV1"}, {"Patient Class"}, {"Assigned Patient Location", "PL"},
    {"Admission Type"}, {"Preadmit Number", "CX"}, {"Prior Patient Location", "PL"},
    {"Attending Doctor", "XCN"}, {"Referring Doctor", "XCN"}, {"Consulting Doctor", "XCN"},
    {"Hospital Service"}, {"Temporary Location", "PL"}, {"Preadmit Test Indicator"},
    {"Re-admission Indicator"}, {"Admit Source"}, {"Ambulatory Status"}, {"VIP Indicator"},
    {"Admitting Doctor", "XCN"}, {"Patient Type"}, {"Visit Number", "CX"},
    {"Financial Class"}, {"Charge Price Indicator"}, {"Courtesy Code"}, {"Credit Rating"},
    {"Contract Code"}, {"Contract Effective Date"}, {"Contract Amount"}, {"Contract Period"},
    {"Interest Code"}, {"Transfer to Bad Debt Code"}, {"Transfer to Bad Debt Date"},
    {"Bad Debt Agency Code"}, {"Bad Debt Transfer Amount"}, {"Bad Debt Recovery Amount"},
    {"Delete Account Indicator"}, {"Delete Account Date"}, {"Discharge Disposition"},
    {"Discharged to Location"}, {"Diet Type", "CE"}, {"Servicing Facility"}, {"Bed Status"},
    {"Account Status"}, {"Pending Location", "PL"}, {"Prior Temporary Location", "PL"},
    {"Admit Date/Time", "TS"}, {"Discharge Date/Time", "TS"}, {"Current Patient Balance"},
    {"Total Charges"}, {"Total Adjustments"}, {"Total Payments"},
    {"Alternate Visit ID", "CX"}, {"Visit Indicator"},
    {"Other Healthcare Provider", "XCN"},
};

// PV2 has no Set ID field: PV2-1 is Prior Pending Location, typed PL.
const FieldEntry pv2Fields[] = {
    {"Prior Pending Location", "PL"}, {"Accommodation Code", "CE"}, {"Admit Reason", "CE"},
    {"Transfer Reason", "CE"}, {"Patient Valuables"}, {"Patient Valuables Location"},
    {"Visit User Code"}, {"Expected Admit Date/Time", "TS"},
    {"Expected Discharge Date/Time", "TS"}, {"Estimated Length of Inpatient Stay"},
    {"Actual Length of Inpatient Stay"}, {"Visit Description"},
    {"Referral Source Code", "XCN"}, {"Previous Service Date"},
    {"Employment Illness Related Indicator"}, {"Purge Status Code"}, {"Purge Status Date"},
    {"Special Program Code"}, {"Retention Indicator"}, {"Expected Number of Insurance Plans"},
    {"Visit Publicity Code"}, {"Visit Protection Indicator"},
    {"Clinic Organization Name", "XON"}, {"Patient Status Code"}, {"Visit Priority Code"},
    {"Previous Treatment Date"}, {"Expected Discharge Disposition"},
    {"Signature on File Date"}, {"First Similar Illness Date"},
    {"Patient Charge Adjustment Code", "CE"}, {"Recurring Service Code"},
    {"Billing Media Code"}, {"Expected Surgery Date and Time", "TS"},
    {"Military Partnership Code"}, {"Military Non-Availability Code"},
    {"Newborn Baby Indicator"}, {"Baby Detained Indicator"}, {"Mode of Arrival Code", "CE"},
    {"Recreational Drug Use Code", "CE"}, {"Admission Level of Care Code", "CE"},
    {"Precaution Code", "CE"}, {"Patient Condition Code", "CE"}, {"Living Will Code"},
    {"Organ Donor Code"}, {"Advance Directive Code", "CE"},
    {"Patient Status Effective Date"}, {"Expected LOA Return Date/Time", "TS"},
    {"Expected Pre-admission Testing Date/Time", "TS"}, {"Notify Clergy Code"},
};

// ORC-2 and ORC-3 are EI, so their component 1 is named Entity Identifier; ORC-1 Order Control is
// untyped.
const FieldEntry orcFields[] = {
    {"Order Control"}, {"Placer Order Number", "EI"}, {"Filler Order Number", "EI"},
    {"Placer Group Number", "EI"}, {"Order Status"}, {"Response Flag"},
    {"Quantity/Timing"}, {"Parent"}, {"Date/Time of Transaction", "TS"},
    {"Entered By", "XCN"}, {"Verified By", "XCN"}, {"Ordering Provider", "XCN"},
    {"Enterer's Location", "PL"}, {"Call Back Phone Number", "XTN"},
    {"Order Effective Date/Time", "TS"}, {"Order Control Code Reason", "CE"},
    {"Entering Organization", "CE"}, {"Entering Device", "CE"}, {"Action By", "XCN"},
    {"Advanced Beneficiary Notice Code", "CE"}, {"Ordering Facility Name", "XON"},
    {"Ordering Facility Address", "XAD"}, {"Ordering Facility Phone Number", "XTN"},
    {"Ordering Provider Address", "XAD"}, {"Order Status Modifier", "CWE"},
    {"Advanced Beneficiary Notice Override Reason", "CWE"},
    {"Filler's Expected Availability Date/Time", "TS"}, {"Confidentiality Code", "CWE"},
    {"Order Type", "CWE"}, {"Enterer Authorization Mode"},
    {"Parent Universal Service Identifier", "CWE"},
};

// OBR-4 Universal Service Identifier is CE: component 1 is Identifier, component 2 is Text.
const FieldEntry obrFields[] = {
    {"Set ID - OBR"}, {"Placer Order Number", "EI"}, {"Filler Order Number", "EI"},
    {"Universal Service Identifier", "CE"}, {"Priority - OBR"},
    {"Requested Date/Time", "TS"}, {"Observation Date/Time", "TS"},
    {"Observation End Date/Time", "TS"}, {"Collection Volume", "CQ"},
    {"Collector Identifier", "XCN"}, {"Specimen Action Code"}, {"Danger Code", "CE"},
    {"Relevant Clinical Information"}, {"Specimen Received Date/Time", "TS"},
    {"Specimen Source"}, {"Ordering Provider", "XCN"},
    {"Order Callback Phone Number", "XTN"}, {"Placer Field 1"}, {"Placer Field 2"},
    {"Filler Field 1"}, {"Filler Field 2"}, {"Results Rpt/Status Chng - Date/Time", "TS"},
    {"Charge to Practice"}, {"Diagnostic Serv Sect ID"}, {"Result Status"},
    {"Parent Result"}, {"Quantity/Timing"}, {"Result Copies To", "XCN"}, {"Parent"},
    {"Transportation Mode"}, {"Reason for Study", "CE"}, {"Principal Result Interpreter"},
    {"Assistant Result Interpreter"}, {"Technician"}, {"Transcriptionist"},
    {"Scheduled Date/Time", "TS"}, {"Number of Sample Containers"},
    {"Transport Logistics of Collected Sample", "CE"}, {"Collector's Comment", "CE"},
    {"Transport Arrangement Responsibility", "CE"}, {"Transport Arranged"},
    {"Escort Required"}, {"Planned Patient Transport Comment", "CE"},
    {"Procedure Code", "CE"}, {"Procedure Code Modifier", "CE"},
    {"Placer Supplemental Service Information", "CE"},
    {"Filler Supplemental Service Information", "CE"},
    {"Medically Necessary Duplicate Procedure Reason", "CWE"}, {"Result Handling"},
};

// OBX-5 Observation Value has no type, so its components get no names whatever the value holds;
// OBX-3 and OBX-6 are CE.
const FieldEntry obxFields[] = {
    {"Set ID - OBX"}, {"Value Type"}, {"Observation Identifier", "CE"},
    {"Observation Sub-ID"}, {"Observation Value"}, {"Units", "CE"}, {"References Range"},
    {"Abnormal Flags"}, {"Probability"}, {"Nature of Abnormal Test"},
    {"Observation Result Status"}, {"Effective Date of Reference Range", "TS"},
    {"User Defined Access Checks"}, {"Date/Time of the Observation", "TS"},
    {"Producer's ID", "CE"}, {"Responsible Observer", "XCN"},
    {"Observation Method", "CE"}, {"Equipment Instance Identifier", "EI"},
    {"Date/Time of the Analysis", "TS"},
};

// NTE has four fields; NTE-3 is Comment, and a lookup of NTE-5 gives an empty name.
const FieldEntry nteFields[] = {
    {"Set ID - NTE"}, {"Source of Comment"}, {"Comment"}, {"Comment Type", "CE"},
};

// AL1-2 to AL1-4 are CE; AL1-5 and AL1-6 carry no type.
const FieldEntry al1Fields[] = {
    {"Set ID - AL1"}, {"Allergen Type Code", "CE"},
    {"Allergen Code/Mnemonic/Description", "CE"}, {"Allergy Severity Code", "CE"},
    {"Allergy Reaction Code"}, {"Identification Date"},
};

// DG1-3 Diagnosis Code is CE, while DG1-4 Diagnosis Description is untyped.
const FieldEntry dg1Fields[] = {
    {"Set ID - DG1"}, {"Diagnosis Coding Method"}, {"Diagnosis Code - DG1", "CE"},
    {"Diagnosis Description"}, {"Diagnosis Date/Time", "TS"}, {"Diagnosis Type"},
    {"Major Diagnostic Category", "CE"}, {"Diagnostic Related Group", "CE"},
    {"DRG Approval Indicator"}, {"DRG Grouper Review Code"}, {"Outlier Type", "CE"},
    {"Outlier Days"}, {"Outlier Cost"}, {"Grouper Version and Type"},
    {"Diagnosis Priority"}, {"Diagnosing Clinician", "XCN"},
    {"Diagnosis Classification"}, {"Confidential Indicator"},
    {"Attestation Date/Time", "TS"}, {"Diagnosis Identifier", "EI"},
    {"Diagnosis Action Code"},
};

// IN1-3 Insurance Company ID is CX and IN1-4 Insurance Company Name is XON, so one component
// number names different things: IN1-3.4 is Assigning Authority and IN1-4.1 is Organization Name.
const FieldEntry in1Fields[] = {
    {"Set ID - IN1"}, {"Insurance Plan ID", "CE"}, {"Insurance Company ID", "CX"},
    {"Insurance Company Name", "XON"}, {"Insurance Company Address", "XAD"},
    {"Insurance Co Contact Person", "XPN"}, {"Insurance Co Phone Number", "XTN"},
    {"Group Number"}, {"Group Name", "XON"}, {"Insured's Group Emp ID", "CX"},
    {"Insured's Group Emp Name", "XON"}, {"Plan Effective Date"}, {"Plan Expiration Date"},
    {"Authorization Information"}, {"Plan Type"}, {"Name of Insured", "XPN"},
    {"Insured's Relationship to Patient", "CE"}, {"Insured's Date of Birth", "TS"},
    {"Insured's Address", "XAD"}, {"Assignment of Benefits"}, {"Coordination of Benefits"},
    {"Coord of Ben. Priority"}, {"Notice of Admission Flag"}, {"Notice of Admission Date"},
    {"Report of Eligibility Flag"}, {"Report of Eligibility Date"},
    {"Release Information Code"}, {"Pre-Admit Cert (PAC)"},
    {"Verification Date/Time", "TS"}, {"Verification By", "XCN"},
    {"Type of Agreement Code"}, {"Billing Status"}, {"Lifetime Reserve Days"},
    {"Delay Before L.R. Day"}, {"Company Plan Code"}, {"Policy Number"},
    {"Policy Deductible"}, {"Policy Limit - Amount"}, {"Policy Limit - Days"},
    {"Room Rate - Semi-Private"}, {"Room Rate - Private"},
    {"Insured's Employment Status", "CE"}, {"Insured's Administrative Sex"},
    {"Insured's Employer's Address", "XAD"}, {"Verification Status"},
    {"Prior Insurance Plan ID"}, {"Coverage Type"}, {"Handicap"},
    {"Insured's ID Number", "CX"}, {"Signature Code"}, {"Signature Code Date"},
    {"Insured's Birth Place"}, {"VIP Indicator"},
};

// SPM-2 Specimen ID is EIP, whose two components are Placer Assigned Identifier and Filler
// Assigned Identifier; SPM-17 Specimen Collection Date/Time carries no type.
const FieldEntry spmFields[] = {
    {"Set ID - SPM"}, {"Specimen ID", "EIP"}, {"Specimen Parent IDs", "EIP"},
    {"Specimen Type", "CWE"}, {"Specimen Type Modifier", "CWE"},
    {"Specimen Additives", "CWE"}, {"Specimen Collection Method", "CWE"},
    {"Specimen Source Site", "CWE"}, {"Specimen Source Site Modifier", "CWE"},
    {"Specimen Collection Site", "CWE"}, {"Specimen Role", "CWE"},
    {"Specimen Collection Amount", "CQ"}, {"Grouped Specimen Count"},
    {"Specimen Description"}, {"Specimen Handling Code", "CWE"},
    {"Specimen Risk Code", "CWE"}, {"Specimen Collection Date/Time"},
    {"Specimen Received Date/Time", "TS"}, {"Specimen Expiration Date/Time", "TS"},
    {"Specimen Availability"}, {"Specimen Reject Reason", "CWE"},
    {"Specimen Quality", "CWE"}, {"Specimen Appropriateness", "CWE"},
    {"Specimen Condition", "CWE"}, {"Specimen Current Quantity", "CQ"},
    {"Number of Specimen Containers"}, {"Container Type", "CWE"},
    {"Container Condition", "CWE"}, {"Specimen Child Role", "CWE"},
};

// TQ1-2 Quantity is CQ: component 1 is Quantity, component 2 is Units, and a third component has
// no name.
const FieldEntry tq1Fields[] = {
    {"Set ID - TQ1"}, {"Quantity", "CQ"}, {"Repeat Pattern"}, {"Explicit Time"},
    {"Relative Time and Units", "CQ"}, {"Service Duration", "CQ"},
    {"Start Date/Time", "TS"}, {"End Date/Time", "TS"}, {"Priority", "CWE"},
    {"Condition Text"}, {"Text Instruction"}, {"Conjunction"},
    {"Occurrence Duration", "CQ"}, {"Total Occurrences"},
};

// MSA-2 shares its name, Message Control ID, with MSH-10; MSA-6 is the only typed field here.
const FieldEntry msaFields[] = {
    {"Acknowledgment Code"}, {"Message Control ID"}, {"Text Message"},
    {"Expected Sequence Number"}, {"Delayed Acknowledgment Type"},
    {"Error Condition", "CE"},
};

// ERR-3 HL7 Error Code is CWE and so names nine components, where a CE field such as MSA-6 names
// six.
const FieldEntry errFields[] = {
    {"Error Code and Location"}, {"Error Location"}, {"HL7 Error Code", "CWE"},
    {"Severity"}, {"Application Error Code", "CWE"}, {"Application Error Parameter"},
    {"Diagnostic Information"}, {"User Message"}, {"Inform Person Indicator"},
    {"Override Type", "CWE"}, {"Override Reason Code", "CWE"},
    {"Help Desk Contact Point", "XTN"},
};

// Ties a segment id to its field table; the span carries the table's length, which bounds the
// field numbers that can be looked up.
struct SegmentEntry
{
    const char *id;
    std::span<const FieldEntry> fields;
};

// Searched front to back, matching the id exactly; a segment not listed, such as a Z segment, gets
// no names.
const SegmentEntry segments[] = {
    {"MSH", mshFields}, {"EVN", evnFields}, {"PID", pidFields}, {"PD1", pd1Fields},
    {"NK1", nk1Fields}, {"PV1", pv1Fields}, {"PV2", pv2Fields}, {"ORC", orcFields},
    {"OBR", obrFields}, {"OBX", obxFields}, {"NTE", nteFields}, {"AL1", al1Fields},
    {"DG1", dg1Fields}, {"IN1", in1Fields}, {"SPM", spmFields}, {"TQ1", tq1Fields},
    {"MSA", msaFields}, {"ERR", errFields},
};

// Component names of the composite data types that the tables above refer to.
const char *const xpnComponents[] = {
    "Family Name", "Given Name", "Second and Further Given Names or Initials Thereof",
    "Suffix", "Prefix", "Degree", "Name Type Code", "Name Representation Code",
    "Name Context", "Name Validity Range", "Name Assembly Order", "Effective Date",
    "Expiration Date", "Professional Suffix",
};
// Component n sits at index n - 1: XAD component 5 is Zip or Postal Code.
const char *const xadComponents[] = {
    "Street Address", "Other Designation", "City", "State or Province",
    "Zip or Postal Code", "Country", "Address Type", "Other Geographic Designation",
    "County/Parish Code", "Census Tract", "Address Representation Code",
    "Address Validity Range", "Effective Date", "Expiration Date",
};
// CX as used in PID-3: component 1 is ID Number, component 5 is Identifier Type Code.
const char *const cxComponents[] = {
    "ID Number", "Check Digit", "Check Digit Scheme", "Assigning Authority",
    "Identifier Type Code", "Assigning Facility", "Effective Date", "Expiration Date",
    "Assigning Jurisdiction", "Assigning Agency or Department",
};
// CWE names nine components; the CE entry of `types` views only the first six, so CE component 7
// has no name while CWE component 7 is Coding System Version ID.
const char *const cweComponents[] = {
    "Identifier", "Text", "Name of Coding System", "Alternate Identifier",
    "Alternate Text", "Name of Alternate Coding System", "Coding System Version ID",
    "Alternate Coding System Version ID", "Original Text",
};
// HD as used in MSH-3 to MSH-6: MSH-4.1 is Namespace ID.
const char *const hdComponents[] = {"Namespace ID", "Universal ID", "Universal ID Type"};
// XCN begins with ID Number, so its names sit one place after those of XPN: Family Name is
// component 2 here but component 1 in XPN.
const char *const xcnComponents[] = {
    "ID Number", "Family Name", "Given Name",
    "Second and Further Given Names or Initials Thereof", "Suffix", "Prefix", "Degree",
    "Source Table", "Assigning Authority", "Name Type Code", "Identifier Check Digit",
    "Check Digit Scheme", "Identifier Type Code", "Assigning Facility",
    "Name Representation Code", "Name Context", "Name Validity Range",
    "Name Assembly Order", "Effective Date", "Expiration Date", "Professional Suffix",
    "Assigning Jurisdiction", "Assigning Agency or Department",
};
// EI as used in ORC-2: ORC-2.2 is Namespace ID.
const char *const eiComponents[] = {
    "Entity Identifier", "Namespace ID", "Universal ID", "Universal ID Type",
};
// MSG for MSH-9: in ADT^A01^ADT_A01 the three parts are named Message Code, Trigger Event and
// Message Structure.
const char *const msgComponents[] = {"Message Code", "Trigger Event", "Message Structure"};
// PT for MSH-11: component 2 is Processing Mode.
const char *const ptComponents[] = {"Processing ID", "Processing Mode"};
// VID for MSH-12: component 1 is Version ID.
const char *const vidComponents[] = {
    "Version ID", "Internationalization Code", "International Version ID",
};
// TS has two components, so MSH-7.1 is Time and MSH-7.3 gives an empty name.
const char *const tsComponents[] = {"Time", "Degree of Precision"};
// XTN as used in PID-13: component 1 is Telephone Number, component 4 is Email Address.
const char *const xtnComponents[] = {
    "Telephone Number", "Telecommunication Use Code", "Telecommunication Equipment Type",
    "Email Address", "Country Code", "Area/City Code", "Local Number", "Extension",
    "Any Text", "Extension Prefix", "Speed Dial Code", "Unformatted Telephone Number",
};
const char *const plComponents[] = {
    "Point of Care", "Room", "Bed", "Facility", "Location Status", "Person Location Type",
    "Building", "Floor", "Location Description", "Comprehensive Location Identifier",
    "Assigning Authority for Location",
};
const char *const cqComponents[] = {"Quantity", "Units"};
const char *const xonComponents[] = {
    "Organization Name", "Organization Name Type Code", "ID Number", "Check Digit",
    "Check Digit Scheme", "Assigning Authority", "Identifier Type Code",
    "Assigning Facility", "Name Representation Code", "Organization Identifier",
};
const char *const eipComponents[] = {"Placer Assigned Identifier", "Filler Assigned Identifier"};

// Ties a type name to its component names; found by comparing with a FieldEntry's type string.
struct TypeEntry
{
    const char *type;
    // A view over one of the arrays above, not a copy; for CE it spans six of the CWE names.
    std::span<const char *const> components;
};

// CE's six components are the first six of CWE.
const TypeEntry types[] = {
    {"XPN", xpnComponents}, {"XAD", xadComponents}, {"CX", cxComponents},
    {"CE", std::span(cweComponents).first(6)}, {"CWE", cweComponents},
    {"HD", hdComponents}, {"XCN", xcnComponents}, {"EI", eiComponents},
    {"MSG", msgComponents}, {"PT", ptComponents}, {"VID", vidComponents},
    {"TS", tsComponents}, {"XTN", xtnComponents}, {"PL", plComponents},
    {"CQ", cqComponents}, {"XON", xonComponents}, {"EIP", eipComponents},
};
// clang-format on

const FieldEntry *_field(QStringView segment, int field)
{
    // Fields are numbered from 1, so zero or a negative number matches nothing.
    if (field < 1)
        return nullptr;
    for (const SegmentEntry &entry : segments) {
        // Exact comparison, case included: "pid" finds no table.
        if (segment != QLatin1StringView(entry.id))
            continue;
        // Past the table's end: PID has 39 entries, so PID-40 finds nothing.
        if (static_cast<size_t>(field) > entry.fields.size())
            return nullptr;
        // Turns the 1-based field number into the table index: PID-5 is fields[4].
        return &entry.fields[static_cast<size_t>(field - 1)];
    }
    return nullptr;
}

} // namespace

QString hl7FieldName(QStringView segment, int field)
{
    const FieldEntry *entry = _field(segment, field);
    // An unknown segment or field gives a null string.
    return entry ? QString::fromLatin1(entry->name) : QString();
}

QString hl7FieldDataType(QStringView segment, int field)
{
    const FieldEntry *entry = _field(segment, field);
    // A field known by name but untyped also gives an empty string, so empty here does not mean
    // the field is unknown.
    return entry && entry->type ? QString::fromLatin1(entry->type) : QString();
}

QString hl7ComponentName(QStringView segment, int field, int component)
{
    const FieldEntry *entry = _field(segment, field);
    // Components are numbered from 1 like fields; an untyped field names none, even when its value
    // has components.
    if (!entry || !entry->type || component < 1)
        return {};
    for (const TypeEntry &type : types) {
        // Type names are compared exactly as C strings.
        if (std::strcmp(type.type, entry->type) != 0)
            continue;
        // The bound is the span's length, so CE stops at component 6 while CWE goes on to 9.
        if (static_cast<size_t>(component) > type.components.size())
            return {};
        // Example: ("MSH", 9, 2) finds MSH-9, typed MSG, and returns Trigger Event.
        return QString::fromLatin1(type.components[static_cast<size_t>(component - 1)]);
    }
    return {};
}
