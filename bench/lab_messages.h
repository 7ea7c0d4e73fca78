#pragma once

#include <QString>

// The n-th of a list of laboratory results as an analyser sends them: an ORU^R01 with its own
// control ID, patient and order, padded with OBX lines to about `size` characters.
inline QString labMessage(int n, int size = 2048)
{
    QString text = QStringLiteral("MSH|^~\\&|LAB_ANALYSER|CENTRAL_LAB|LIS|CITY_HOSPITAL|"
                                  "20261214130854||ORU^R01^ORU_R01|CTRL%1|P|2.5||||||8859/9\r"
                                  "PID|1||MRN%2^^^GENHOSP^MR||YILMAZ%1^AYSE^K||19750412|F\r"
                                  "OBR|1|ORD%1|FIL%1|CBC^Complete blood count^L|||20261214\r")
                           .arg(n)
                           .arg(100000 + n);
    int seq = 1;
    while (text.size() < size) {
        text += QStringLiteral("OBX|%1|NM|718-7^Hemoglobin^LN||13.%1|g/dL|12-16|N|||F|||"
                               "20261214130800\r")
                        .arg(seq++);
    }
    return text;
}

// The same result from a Turkish laboratory that sends UTF-8 and says so in MSH-18: its patient
// is ŞAHİN<n> AYŞE. The text is as a listener makes it, one Latin-1 character per received byte.
inline QString turkishLabMessage(int n, int size = 2048)
{
    QString text = labMessage(n, size);
    text.replace(QStringLiteral("|8859/9\r"), QStringLiteral("|UNICODE UTF-8\r"));
    text.replace(QStringLiteral("YILMAZ%1^AYSE").arg(n),
                 QString::fromLatin1(QStringLiteral("ŞAHİN%1^AYŞE").arg(n).toUtf8()));
    return text;
}
