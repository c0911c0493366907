// A temporary home for export tests: HOME and XDG_CONFIG_HOME in a scratch folder (so the
// Desktop is its "Desktop"), and document options whose print dialog prints to a PDF there.
#pragma once

#include <QPrinter>
#include <cstdlib>
#include <string>

#include "app/document/main_document.h"
#include "support/media_probe.h"

struct ExportHome {
    media_probe::scratch_dir home;
    std::string pdf = home.file("page.pdf");

    ExportHome() {
        setenv("HOME", home.path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
    }
    MainDocument::Options options(std::vector<SiteInfoPtr> sites) const {
        MainDocument::Options o;
        o.sites = std::move(sites);
        o.startTimer = false;
        const std::string path = pdf;
        o.printDialog = [path](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(path));
            return true;
        };
        return o;
    }
};
