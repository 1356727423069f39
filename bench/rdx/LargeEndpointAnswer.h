/*
 * Builds a SOAP response as one string, purely by appending text, with no XML library behind it.
 * LargeAnswer writes the envelope and the sections in order and leaves the button list to Buttons;
 * both use Array to open a typed array and Leaf for simple elements. Nothing checks the result:
 * declared array sizes must match the loops that fill them, and each opened element must be closed
 * by hand. The text is the same on every call but is built anew each time.
 */
#pragma once
// A large getAllEndpointConfiguration answer (500 feature buttons, 300 dial-plan entries, 200
// identities and 200 number format rules), shared by the profile-server benchmarks.

#include <string>

namespace rdxbench {

// The value goes in as it stands, so the caller escapes it first, as the button labels do with
// their ampersand. An empty value still gives an opening and a closing tag.
inline void Leaf(std::string& out, const char* name, const std::string& value)
{
    out += "<";
    out += name;
    out += ">";
    out += value;
    out += "</";
    out += name;
    out += ">\n";
}

// Writes the opening tag only; the caller adds the items and the closing tag. With xsd:string and
// 300 the arrayType reads xsd:string[300]. The xsi and soapenc prefixes are bound on LargeAnswer's
// envelope.
inline std::string Array(const char* name, const char* type, int count)
{
    return std::string("<") + name + " xsi:type=\"soapenc:Array\" soapenc:arrayType=\"" + type + "[" +
           std::to_string(count) + "]\">\n";
}

// Every third button from the first is an FNU with type call-park, 167 of 500; the others are
// call-appr with an empty FNUType. Each button carries a one-entry FNUInfo all the same.
inline std::string Buttons(const char* element, int count)
{
    std::string out = std::string("<") + element + ">\n" + Array("ButtonAssignment", "ns1:ButtonData", count);
    for (int i = 0; i < count; ++i) {
        out += "<item>\n";
        Leaf(out, "Location", std::to_string(i + 1));
        Leaf(out, "ButtonType", i % 3 == 0 ? "FNU" : "call-appr");
        Leaf(out, "Label", "Button " + std::to_string(i) + " &amp; Co");
        Leaf(out, "LineID", std::to_string(i % 8));
        Leaf(out, "Address", std::to_string(4000 + i) + "@example.com");
        Leaf(out, "FNUType", i % 3 == 0 ? "call-park" : "");
        Leaf(out, "App", "true");
        Leaf(out, "Media", "false");
        out += "<FNUInfo xsi:type=\"soapenc:Array\" soapenc:arrayType=\"ns1:FNUData[1]\">\n<item>\n";
        Leaf(out, "Parameter", "slot");
        Leaf(out, "Required", "true");
        Leaf(out, "MustComplete", "digits");
        out += "</item>\n</FNUInfo>\n</item>\n";
    }
    return out + "</ButtonAssignment>\n</" + element + ">\n";
}

inline std::string LargeAnswer()
{
    std::string c = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                    "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">\n<soapenv:Body>\n"
                    "<ns1:getAllEndpointConfigurationResponse xmlns:ns1=\"urn:rdx-profile\">\n<ConfigInfo>\n"
                    "<VolumeSettings>\n";
    Leaf(c, "RingerVolume", "5");
    Leaf(c, "ReceiverVolume", "7");
    Leaf(c, "SpeakerVolume", "4");
    Leaf(c, "RingerCadence", "2");
    c += "</VolumeSettings>\n<LinePreferenceInfo>\n";
    Leaf(c, "callAppPreference", "y");
    Leaf(c, "bridgeAppPreference", "n");
    c += "</LinePreferenceInfo>\n";
    Leaf(c, "MWExt", "4799");
    Leaf(c, "AutoAnswer", "icom");
    c += Buttons("ListOfButtonAssignments", 500);
    c += "<DialPlanData>\n";
    Leaf(c, "DialPlanDomain", "example.com");
    c += Array("DialPlan", "xsd:string", 300);
    for (int i = 0; i < 300; ++i)
        Leaf(c, "item", "[2-7]xx" + std::to_string(i));
    c += "</DialPlan>\n</DialPlanData>\n<ListOfIdentities>\n" + Array("IdentityList", "ns1:CRDXIdentity", 200);
    for (int i = 0; i < 200; ++i) {
        c += "<item>\n";
        // Starting at 1000 keeps every address the same length, from +441179001000 to
        // +441179001199.
        Leaf(c, "Address", "+44117900" + std::to_string(1000 + i));
        Leaf(c, "Type", "e164");
        Leaf(c, "ContactSet", "default");
        c += "</item>\n";
    }
    c += "</IdentityList>\n</ListOfIdentities>\n<ListOfNumberFormatRules>\n" +
         Array("NumberFormatList", "ns1:CRDXNumberFormatRule", 200);
    for (int i = 0; i < 200; ++i) {
        c += "<item>\n";
        // Cycles through the lengths 3 to 7, so rule 7 gets 5.
        Leaf(c, "ExtLength", std::to_string(3 + i % 5));
        Leaf(c, "InterLocation", "+4411790xxxx");
        Leaf(c, "IntraLocation", "xxxx");
        c += "</item>\n";
    }
    c += "</NumberFormatList>\n</ListOfNumberFormatRules>\n";
    Leaf(c, "VMNumber", "4799");
    return c + "</ConfigInfo>\n</ns1:getAllEndpointConfigurationResponse>\n</soapenv:Body>\n</soapenv:Envelope>\n";
}

} // namespace rdxbench
