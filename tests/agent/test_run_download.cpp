// Package download and verification by the real agent: nginx serves the packages, MariaDB
// names them, and the agent's folder shows what it kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "AgentRun.h"

namespace {

using agenttest::AgentFolder;

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A package name with accents and a character outside the BMP.
const std::string kNomeNaoAscii = "Versão 3 ç \U0001F600.zip";

// Each test uses its own system number, so one database serves them all.
class Download : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        www_ = std::make_unique<testsupport::TempDir>("travik-www");
        testsupport::WriteFile(*www_ / "pacote.zip", std::string(300000, 'p') + "fim");
        testsupport::WriteFile(*www_ / "outro.zip", "outro pacote");
        std::filesystem::create_directory(*www_ / "Versões");
        testsupport::WriteFile(*www_ / "Versões/pacote ção \U0001F600.zip",
                               testsupport::ReadFile(*www_ / "pacote.zip"));
        web_ = std::make_unique<testsupport::NginxServer>(www_->path());
        certs_ = std::make_unique<testsupport::TestCertificates>();
        const auto issued = certs_->Issue("127.0.0.1", "IP:127.0.0.1,DNS:localhost");
        const testsupport::NginxTls tls{issued.cert, issued.key};
        secureWeb_ = std::make_unique<testsupport::NginxServer>(www_->path(), "", &tls);
        const std::string md5 = agenttest::Md5Sum(*www_ / "pacote.zip");
        const std::string upper = Upper(md5);
        const auto v = [](int id, int sistema, const std::string& path, const std::string& md5,
                          const std::string& nome) {
            return agenttest::InsertVersion(
                {id, sistema, 0, 3, 0, 0, 0, web_->url(path), md5, nome});
        };
        std::string rows;
        rows += v(1, 1, "/pacote.zip", upper, "pacote.zip");                 // digest in upper case
        rows += v(2, 2, "/pacote.zip", md5, "pacote.zip");                   // lower case
        rows += v(3, 3, "/pacote.zip", std::string(32, '0'), "pacote.zip");  // wrong digest
        rows += agenttest::InsertVersion(  // 404, from a link with a user and password
            {4, 4, 0, 3, 0, 0, 0, WithCredentials(web_->url("/nao-existe.zip")), md5,
             "pacote.zip"});
        rows += v(5, 5, "/pacote.zip", md5, "../fora.zip");  // not a plain name
        rows += v(6, 6, "/pacote.zip", md5, "");             // empty name
        rows += v(7, 7, "/pacote.zip", md5, "sub/pacote.zip");
        rows += v(8, 8, "/pacote.zip", md5, "pacote.zip");
        rows += v(9, 9, "/pacote.zip HTTP/1.0\r\nX-Mal: 1\r\n", md5, "pacote.zip");
        rows += v(10, 10, "/pacote.zip", "", "pacote.zip");  // no digest published
        rows += agenttest::InsertVersion(
            {11, 11, 0, 3, 0, 0, 0, secureWeb_->url("/pacote.zip"), md5, "pacote.zip"});
        rows += v(12, 12, "/Versões/pacote ção \U0001F600.zip", md5, kNomeNaoAscii);
        // Links that cannot work: another scheme, https to a plain server, a folder.
        std::string plainAsHttps = web_->url("/pacote.zip");
        plainAsHttps.replace(0, 4, "https");
        rows += v(13, 13, "/pacote.zip", md5, "pacote.zip");
        rows +=
            "UPDATE atualizacaodb.versao SET link_sistema = REPLACE(link_sistema, 'http:', "
            "'ftp:') WHERE id = 13;\n";
        rows += agenttest::InsertVersion({14, 14, 0, 3, 0, 0, 0, plainAsHttps, md5, "pacote.zip"});
        rows += v(15, 15, "/", md5, "pacote.zip");
        // A table with a column of its own named vl_versao shadows the computed one (the
        // query's "SELECT *" comes first): the server then hands the agent any text.
        rows +=
            "ALTER TABLE atualizacaodb.versao ADD COLUMN vl_versao VARCHAR(200) NOT NULL DEFAULT "
            "'';\n"
            "UPDATE atualizacaodb.versao SET vl_versao = CONCAT(v_major,LPAD(v_minor,4,0),"
            "LPAD(v_release,4,0),LPAD(v_build,4,0));\n"
            "UPDATE atualizacaodb.versao SET vl_versao = '3\\r\\nARQUIVO=C:\\\\mal.exe' WHERE id = "
            "8;\n";
        db_ = agenttest::StartUpdateDatabase(rows);
        md5_ = md5;
    }
    static void TearDownTestSuite() {
        db_.reset();
        secureWeb_.reset();
        certs_.reset();
        web_.reset();
        www_.reset();
    }

    // "http://user:password@host:port/..." from "http://host:port/...".
    static std::string WithCredentials(std::string url) {
        return url.insert(url.find("://") + 3, "ana:segredo@");
    }
    static testsupport::ProcessResult RunSystem(const AgentFolder& agent, int sistema) {
        return agent.Run({"2000000000000", "2.0", std::to_string(sistema), "1", agent / "p"},
                         db_->port());
    }

    static inline std::unique_ptr<testsupport::TempDir> www_;
    static inline std::unique_ptr<testsupport::NginxServer> web_;
    static inline std::unique_ptr<testsupport::TestCertificates> certs_;
    static inline std::unique_ptr<testsupport::NginxServer> secureWeb_;
    static inline std::unique_ptr<testsupport::MariaDbServer> db_;
    static inline std::string md5_;
};

TEST_F(Download, FetchesVerifiesAndRecordsThePackage) {
    for (const int sistema : {1, 2}) {  // stored digest in upper and in lower case
        AgentFolder agent;
        const std::size_t mark = web_->AccessLog().size();
        const auto r = RunSystem(agent, sistema);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, agenttest::kAlertLine);
        EXPECT_EQ(r.err, "");  // standard error is no terminal: no progress line
        EXPECT_EQ(agenttest::Md5Sum(agent / "pacote.zip"), md5_);
        EXPECT_FALSE(testsupport::PathExists(agent / "pacote.zip.part"));
        EXPECT_EQ(testsupport::ReadFile(agent.Ini()),
                  agenttest::IniText("3000000000000", agent / "pacote.zip"));
        const auto log = web_->AccessLogSince(mark);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].method, "GET");
        EXPECT_EQ(log[0].uri, "/pacote.zip");
        EXPECT_EQ(log[0].range, "");
        EXPECT_EQ(log[0].status, "200");
    }
}

TEST_F(Download, AnHttpsLinkIsFetchedOnlyFromAServerTheTrustStoreVouchesFor) {
    const std::vector<std::string> args = {"2000000000000", "2.0", "11", "1", "p"};
    {
        AgentFolder agent;
        const auto r = agent.Run(args, db_->port(), {{"SSL_CERT_FILE", certs_->ca()}});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, agenttest::kAlertLine);
        EXPECT_EQ(agenttest::Md5Sum(agent / "pacote.zip"), md5_);
        EXPECT_EQ(testsupport::ReadFile(agent.Ini()),
                  agenttest::IniText("3000000000000", agent / "pacote.zip"));
        EXPECT_EQ(secureWeb_->AccessLog().size(), 1u);
    }
    AgentFolder agent;
    const auto r = agent.Run(args, db_->port(), {{"SSL_CERT_FILE", certs_->otherCa()}});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(
        r.err.rfind("Erro ao fazer o download do arquivo pacote.zip\nMotivo: erro de conexão ", 0),
        0u)
        << r.err;
    EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(" (" + secureWeb_->url("/pacote.zip") + ")\n")) << r.err;
    EXPECT_FALSE(testsupport::PathExists(agent / "pacote.zip"));
    EXPECT_FALSE(testsupport::PathExists(agent.Ini()));
    EXPECT_EQ(secureWeb_->AccessLog().size(), 1u);  // no request without a trusted certificate
}

TEST_F(Download, AValidPackageAlreadyThereIsRecordedWithoutTransfer) {
    AgentFolder agent;
    std::filesystem::copy_file(*www_ / "pacote.zip", agent / "pacote.zip");
    // Other sections and keys of the INI file stay; the agent's keys are replaced in place.
    testsupport::WriteFile(
        agent.Ini(),
        "[OUTRA]\r\nCHAVE=1\r\n\r\n[ATUALIZACAO]\r\nARQUIVO=velho\r\nVERSAO=1\r\n\r\n");
    const std::size_t mark = web_->AccessLog().size();
    const auto r = RunSystem(agent, 1);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, agenttest::kAlertLine);
    EXPECT_TRUE(web_->AccessLogSince(mark).empty());
    EXPECT_EQ(testsupport::ReadFile(agent.Ini()),
              "[OUTRA]\r\nCHAVE=1\r\n\r\n[ATUALIZACAO]\r\nARQUIVO=" + (agent / "pacote.zip") +
                  "\r\nVERSAO=3000000000000\r\n\r\n");
}

TEST_F(Download, AWrongPackageAlreadyThereIsReplaced) {
    AgentFolder agent;
    testsupport::WriteFile(agent / "pacote.zip", "estragado");
    const std::size_t mark = web_->AccessLog().size();
    const auto r = RunSystem(agent, 1);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(web_->AccessLogSince(mark).size(), 1u);
    EXPECT_EQ(agenttest::Md5Sum(agent / "pacote.zip"), md5_);
}

TEST_F(Download, AWrongPackageThatCannotBeDeletedEndsTheRunWithTheError) {
    AgentFolder agent;
    const std::string package = agent / "pacote.zip";
    testsupport::WriteFile(package, "estragado");
    // An immutable file resists even root; without the attribute there is nothing to test.
    if (testsupport::Run({.argv = {"chattr", "+i", package}}).exitStatus != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    struct Mutable {
        std::string path;
        ~Mutable() { testsupport::Run({.argv = {"chattr", "-i", path}}); }
    } restore{package};
    const std::size_t mark = web_->AccessLog().size();
    const auto r = RunSystem(agent, 1);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "Erro ao fazer o download do arquivo pacote.zip\nMotivo: MD5 esperado " +
                         Upper(md5_) + ", obtido " + Upper(agenttest::Md5Sum(package)) +
                         "; o arquivo " + package + " não pôde ser excluído.\n");
    EXPECT_TRUE(web_->AccessLogSince(mark).empty());  // the file that stays blocks every download
    EXPECT_EQ(testsupport::ReadFile(package), "estragado");
    EXPECT_FALSE(testsupport::PathExists(agent.Ini()));
}

TEST_F(Download, WrongDigestMeansThreeDownloadsThenTheError) {
    AgentFolder agent;
    const std::size_t mark = web_->AccessLog().size();
    const auto r = RunSystem(agent, 3);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Erro ao fazer o download do arquivo pacote.zip\nMotivo: MD5 esperado " +
                         std::string(32, '0') + ", obtido " + Upper(md5_) + ".\n");
    const auto log = web_->AccessLogSince(mark);
    ASSERT_EQ(log.size(), 3u);
    for (const auto& e : log) {
        EXPECT_EQ(e.uri, "/pacote.zip");
        EXPECT_EQ(e.range, "");  // each attempt starts afresh
    }
    EXPECT_FALSE(testsupport::PathExists(agent / "pacote.zip"));
    EXPECT_FALSE(testsupport::PathExists(agent.Ini()));
}

TEST_F(Download, AnEmptyPublishedDigestNeverPassesForAPackage) {
    AgentFolder agent;
    const std::size_t mark = web_->AccessLog().size();
    const auto r = RunSystem(agent, 10);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");  // no "Download Concluido"
    EXPECT_EQ(r.err,
              "Erro ao fazer o download do arquivo pacote.zip\nMotivo: MD5 esperado "
              "(vazio), obtido " +
                  Upper(md5_) + ".\n");
    EXPECT_EQ(web_->AccessLogSince(mark).size(), 3u);
    EXPECT_FALSE(testsupport::PathExists(agent.Ini()));
}

TEST_F(Download, MissingFileOnTheServerMeansThreeAttemptsThenTheError) {
    AgentFolder agent;
    const std::size_t mark = web_->AccessLog().size();
    const auto r = RunSystem(agent, 4);
    EXPECT_EQ(r.exitStatus, 1);
    // The URL without the user and password it was given with.
    EXPECT_EQ(r.err,
              "Erro ao fazer o download do arquivo pacote.zip\nMotivo: o servidor "
              "respondeu 404 Not Found (" +
                  web_->url("/nao-existe.zip") + ")\n");
    const auto log = web_->AccessLogSince(mark);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].status, "404");
    EXPECT_FALSE(testsupport::PathExists(agent / "pacote.zip"));
    EXPECT_FALSE(testsupport::PathExists(agent.Ini()));
}

TEST_F(Download, NonAsciiNameAndLinkArriveExactly) {
    AgentFolder agent;
    const std::size_t mark = web_->AccessLog().size();
    const auto r = RunSystem(agent, 12);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(agenttest::Md5Sum(agent / kNomeNaoAscii), md5_);
    EXPECT_EQ(testsupport::ReadFile(agent.Ini()),
              agenttest::IniText("3000000000000", agent / kNomeNaoAscii));
    const auto log = web_->AccessLogSince(mark);
    ASSERT_EQ(log.size(), 1u);
    // The link's UTF-8 bytes, percent-encoded.
    EXPECT_EQ(log[0].uri, "/Vers%C3%B5es/pacote%20%C3%A7%C3%A3o%20%F0%9F%98%80.zip");
    EXPECT_EQ(log[0].status, "200");
}

TEST_F(Download, PackageNamesThatAreNoPlainFileNameAreRefused) {
    for (const auto& [sistema, shown] :
         {std::pair{5, std::string("\"../fora.zip\"")}, std::pair{6, std::string("\"\"")},
          std::pair{7, std::string("\"sub/pacote.zip\"")}}) {
        AgentFolder agent;
        const std::size_t mark = web_->AccessLog().size();
        const auto r = RunSystem(agent, sistema);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err, "Erro ao fazer o download do arquivo " + shown +
                             "\nMotivo: Nome de arquivo inválido em nome_versao: " + shown +
                             ". O pacote deve ter um nome de arquivo simples, sem pasta.\n");
        EXPECT_TRUE(web_->AccessLogSince(mark).empty());
        EXPECT_FALSE(testsupport::PathExists(agent / "../fora.zip"));
        EXPECT_FALSE(testsupport::PathExists(agent / "sub"));
        EXPECT_FALSE(testsupport::PathExists(agent.Ini()));
    }
}

TEST_F(Download, AVersionTextThatIsNoNumberNeverReachesTheIniFile) {
    AgentFolder agent;
    const std::size_t mark = web_->AccessLog().size();
    const auto r = RunSystem(agent, 8);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err,
              "Erro ao fazer o download do arquivo pacote.zip\nMotivo: Versão inválida em "
              "vl_versao: \"3??ARQUIVO=C:\\mal.exe\". A versão publicada deve ser um número.\n");
    EXPECT_TRUE(web_->AccessLogSince(mark).empty());
    EXPECT_FALSE(testsupport::PathExists(agent.Ini()));
}

TEST_F(Download, ALinkWithLineBreaksIsNotRequested) {
    AgentFolder agent;
    const std::size_t mark = web_->AccessLog().size();
    const auto r = RunSystem(agent, 9);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err,
              "Erro ao fazer o download do arquivo pacote.zip\nMotivo: Endereço inválido em "
              "link_sistema: \"" +
                  web_->url("/pacote.zip") +
                  " HTTP/1.0??X-Mal: 1??\". O endereço do pacote não pode conter caracteres de "
                  "controle.\n");
    EXPECT_TRUE(web_->AccessLogSince(mark).empty());
}

TEST_F(Download, ALinkThatCannotWorkIsNamedInTheBox) {
    std::string ftp = web_->url("/pacote.zip");
    ftp.replace(0, 4, "ftp");
    std::string https = web_->url("/pacote.zip");
    https.replace(0, 4, "https");
    const std::string first = "Erro ao fazer o download do arquivo pacote.zip\nMotivo: ";
    for (const auto& [sistema, motivo] : {
             std::pair{13, "Endereço inválido em link_sistema: \"" + ftp +
                               "\". O pacote é baixado somente por http:// ou https://.\n"},
             // The TLS layer's code and text, then the URL.
             std::pair{14, std::string("erro de conexão ")},
             std::pair{15, "o servidor respondeu 403 Forbidden (" + web_->url("/") + ")\n"},
         }) {
        SCOPED_TRACE(sistema);
        AgentFolder agent;
        const auto r = RunSystem(agent, sistema);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.err.rfind(first + motivo, 0), 0u) << r.err;
        if (sistema == 14) {
            EXPECT_TRUE(r.err.ends_with(" (" + https + ")\n")) << r.err;
        }
        EXPECT_FALSE(testsupport::PathExists(agent.Ini()));
    }
}

TEST_F(Download, MissingIniFolderFailsAfterTheVerifiedDownload) {
    AgentFolder agent(/*withIniFolder=*/false);
    const auto r = RunSystem(agent, 1);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");  // no alert
    EXPECT_EQ(r.err.rfind("Cannot create file \"" + agent.Ini() + "\". ", 0), 0u) << r.err;
    EXPECT_EQ(agenttest::Md5Sum(agent / "pacote.zip"), md5_);
    EXPECT_FALSE(testsupport::PathExists(agent / "Atualizacao_retaguarda"));
}

}  // namespace
