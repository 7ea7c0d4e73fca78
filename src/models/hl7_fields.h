#pragma once

#include <QString>
#include <QStringView>

// A built-in dictionary of HL7 v2.5 field names for the segments a tester meets most often
// (MSH, EVN, PID, PD1, NK1, PV1, PV2, ORC, OBR, OBX, NTE, AL1, DG1, IN1, SPM, TQ1, MSA, ERR), with
// component names for the common composite data types. Everything else is known by position only.

// The name of field `field` (1-based, MSH-1 being the field separator) of segment `segment`, such
// as "Patient Name" for PID-5; "" for an unknown segment or field. The segment id is compared
// exactly (upper case).
QString hl7FieldName(QStringView segment, int field);

// The HL7 data type of a field whose components have names here ("XPN" for PID-5), or "".
QString hl7FieldDataType(QStringView segment, int field);

// The name of component `component` (1-based) of field `field`, such as "Family Name" for
// PID-5.1; "" when the field's data type or the component is not in the dictionary.
QString hl7ComponentName(QStringView segment, int field, int component);
