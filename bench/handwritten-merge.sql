-- The merge as a DBA would write it for a large database: one MERGE per table, each a hash join
-- of the whole table against the records that go and their survivors (FORNECEDOR joined to its
-- own groups, as in handwritten-join.sql). Both sides of each join are expressions, so that the
-- server reads the table once instead of going through an index for every row or supplier.
-- Run as: isql-fb -q -bail DATABASE -i handwritten-merge.sql

set transaction read write isolation level snapshot no wait;

merge into COMPRAS t
using (select f.CODIGO, g.S from FORNECEDOR f
       join (select CNPJ_CNPF, NOME, IE_RG, min(CODIGO) as S from FORNECEDOR
             group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1) g
         on f.CNPJ_CNPF is not distinct from g.CNPJ_CNPF and f.NOME is not distinct from g.NOME
        and f.IE_RG is not distinct from g.IE_RG
       where f.CODIGO <> g.S) m
on t.FORNECEDOR + 0 = m.CODIGO + 0
when matched then update set t.FORNECEDOR = m.S;

merge into ITECOMPRAS t
using (select f.CODIGO, g.S from FORNECEDOR f
       join (select CNPJ_CNPF, NOME, IE_RG, min(CODIGO) as S from FORNECEDOR
             group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1) g
         on f.CNPJ_CNPF is not distinct from g.CNPJ_CNPF and f.NOME is not distinct from g.NOME
        and f.IE_RG is not distinct from g.IE_RG
       where f.CODIGO <> g.S) m
on t.FORNECEDOR + 0 = m.CODIGO + 0
when matched then update set t.FORNECEDOR = m.S;

merge into PEDCOMPRA t
using (select f.CODIGO, g.S from FORNECEDOR f
       join (select CNPJ_CNPF, NOME, IE_RG, min(CODIGO) as S from FORNECEDOR
             group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1) g
         on f.CNPJ_CNPF is not distinct from g.CNPJ_CNPF and f.NOME is not distinct from g.NOME
        and f.IE_RG is not distinct from g.IE_RG
       where f.CODIGO <> g.S) m
on t.FORNECEDOR + 0 = m.CODIGO + 0
when matched then update set t.FORNECEDOR = m.S;

merge into ITEPEDCOMPRA t
using (select f.CODIGO, g.S from FORNECEDOR f
       join (select CNPJ_CNPF, NOME, IE_RG, min(CODIGO) as S from FORNECEDOR
             group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1) g
         on f.CNPJ_CNPF is not distinct from g.CNPJ_CNPF and f.NOME is not distinct from g.NOME
        and f.IE_RG is not distinct from g.IE_RG
       where f.CODIGO <> g.S) m
on t.FORNECEDOR + 0 = m.CODIGO + 0
when matched then update set t.FORNECEDOR = m.S;

merge into FORCOTCOMPRA t
using (select f.CODIGO, g.S from FORNECEDOR f
       join (select CNPJ_CNPF, NOME, IE_RG, min(CODIGO) as S from FORNECEDOR
             group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1) g
         on f.CNPJ_CNPF is not distinct from g.CNPJ_CNPF and f.NOME is not distinct from g.NOME
        and f.IE_RG is not distinct from g.IE_RG
       where f.CODIGO <> g.S) m
on t.FORNECEDOR + 0 = m.CODIGO + 0
when matched then update set t.FORNECEDOR = m.S;

merge into ITECOTCOMPRA t
using (select f.CODIGO, g.S from FORNECEDOR f
       join (select CNPJ_CNPF, NOME, IE_RG, min(CODIGO) as S from FORNECEDOR
             group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1) g
         on f.CNPJ_CNPF is not distinct from g.CNPJ_CNPF and f.NOME is not distinct from g.NOME
        and f.IE_RG is not distinct from g.IE_RG
       where f.CODIGO <> g.S) m
on t.FORNECEDOR + 0 = m.CODIGO + 0
when matched then update set t.FORNECEDOR = m.S;

-- Stock names its supplier; where groups share a name the last of them in the record-by-record
-- order (largest first, then by survivor) decides, so the smallest group with the highest
-- survivor wins.
merge into ESTOQUE t
using (select NOME_GRUPO, NOME_SOBREVIVENTE from (
         select g.NOME as NOME_GRUPO, s.NOME as NOME_SOBREVIVENTE,
                row_number() over (partition by g.NOME order by g.N, g.S desc) as ORDEM
         from (select NOME, count(*) as N, min(CODIGO) as S from FORNECEDOR
               group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1) g
         join FORNECEDOR s on s.CODIGO = g.S
         where g.NOME is not null) where ORDEM = 1) m
on t.FORNECEDOR || '' = m.NOME_GRUPO || ''
when matched then update set t.FORNECEDOR = m.NOME_SOBREVIVENTE;

-- A payable takes the survivor's code and keeps the name of the record it pointed at.
merge into PAGAR t
using (select f.CODIGO, f.NOME, g.S from FORNECEDOR f
       join (select CNPJ_CNPF, NOME, IE_RG, min(CODIGO) as S from FORNECEDOR
             group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1) g
         on f.CNPJ_CNPF is not distinct from g.CNPJ_CNPF and f.NOME is not distinct from g.NOME
        and f.IE_RG is not distinct from g.IE_RG
       where f.CODIGO <> g.S) m
on t.COD_FORNECEDOR + 0 = m.CODIGO + 0
when matched then update set t.COD_FORNECEDOR = m.S, t.NOM_FORNECEDOR = m.NOME;

merge into FORNECEDOR t
using (select f.CODIGO from FORNECEDOR f
       join (select CNPJ_CNPF, NOME, IE_RG, min(CODIGO) as S from FORNECEDOR
             group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1) g
         on f.CNPJ_CNPF is not distinct from g.CNPJ_CNPF and f.NOME is not distinct from g.NOME
        and f.IE_RG is not distinct from g.IE_RG
       where f.CODIGO <> g.S) m
on t.CODIGO = m.CODIGO
when matched then delete;

commit;
